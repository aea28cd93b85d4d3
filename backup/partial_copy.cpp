#include "backup/partial_copy.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "platform/process.h"

namespace {

constexpr char kPartialSuffix[] = ".partial";
constexpr size_t kPartialSuffixSize = sizeof kPartialSuffix - 1;

// Fresh random names to try when one is taken: a clash needs the same process id and the
// same 64 random bits, so a few tries are plenty.
constexpr int kNameAttempts = 8;

std::string RandomHex() {
  // One generator per thread: copies may run on several at once.
  thread_local std::mt19937_64 random(
      (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uint64_t bits = random();
  std::string hex(16, '0');
  for (char& digit : hex) {
    digit = "0123456789abcdef"[bits & 15];
    bits >>= 4;
  }
  return hex;
}

// No other run, in this process or another, ever picks the same name.
std::string NewPartialName(const std::string& destination) {
  return destination + "." + std::to_string(CurrentProcessId()) + "-" + RandomHex() +
         kPartialSuffix;
}

}  // namespace

PartialCopy::PartialCopy(const std::string& destination, FileSystem& fs) : fs_(fs) {
  for (int attempt = 0; attempt < kNameAttempts && !hold_; ++attempt) {
    path_ = NewPartialName(destination);
    hold_ = fs_.CreateHeldFile(path_);
  }
  if (!hold_)
    throw ProgramFailure("Create file", {path_}, SystemError::kAlreadyExists,
                         "every temporary name tried is taken");
}

PartialCopy::~PartialCopy() {
  if (renamed_) return;
  // The copy's own failure is the one to report; a temporary file that cannot be removed
  // either is left for a later run, which finds it no longer held.
  try {
    if (fs_.Kind(path_) != EntryKind::kMissing) fs_.RemoveFile(path_);
  } catch (...) {
  }
}

void PartialCopy::RenameTo(const std::string& destination) {
  fs_.Rename(path_, destination);
  renamed_ = true;
}

bool IsPartialCopyName(const std::string& name) {
  return name.size() > kPartialSuffixSize &&
         name.compare(name.size() - kPartialSuffixSize, kPartialSuffixSize, kPartialSuffix) == 0;
}
