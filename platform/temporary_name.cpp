/*
 * Makes names for temporary files, recognizes them again, and removes old ones from a folder.
 * TemporaryName and IsTemporaryNameOf must agree on the format, since the cleanup deletes by what
 * the latter accepts.
 */
#include "platform/temporary_name.h"

#include <cstdint>
#include <random>

#include "platform/file_system.h"
#include "platform/process.h"

namespace {

// The longest process id in decimal: 32 bits on every system the program runs on.
constexpr std::size_t kMaxProcessIdDigits = 10;
constexpr std::size_t kRandomDigits = 16;

bool AllOf(std::string_view text, std::string_view set) {
  return text.find_first_not_of(set) == std::string_view::npos;
}

}  // namespace

std::string TemporaryName(const std::string& base, const char* suffix) {
  // A new device each time: it reads the system's source (getrandom, rand_s), never a seed.
  std::random_device device;
  const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  std::string hex(kRandomDigits, '0');
  // Lowest four bits first: bits ending in 0x1f give a name starting "f1".
  for (std::size_t i = 0; i < kRandomDigits; ++i)
    hex[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
  return base + "." + std::to_string(CurrentProcessId()) + "-" + hex + suffix;
}

bool IsTemporaryNameOf(std::string_view name, std::string_view base, std::string_view suffix) {
  // The length test comes first, so that base and suffix cannot overlap and the subtraction below
  // cannot wrap around.
  if (base.empty() || name.size() < base.size() + 1 + suffix.size() ||
      name.substr(0, base.size()) != base || name[base.size()] != '.' ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  // For "a.ini.42-0123456789abcdef.tmp" with base "a.ini" and suffix ".tmp", this is
  // "42-0123456789abcdef", with the dash at 2.
  const std::string_view middle =
      name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size());
  const std::size_t dash = middle.find('-');
  // AllOf is true for empty text, so a missing process id has to be refused here.
  if (dash == std::string_view::npos || dash == 0 || dash > kMaxProcessIdDigits) return false;
  const std::string_view random = middle.substr(dash + 1);
  return AllOf(middle.substr(0, dash), "0123456789") && random.size() == kRandomDigits &&
         AllOf(random, "0123456789abcdef");
}

int RemoveAbandonedTemporaries(OpenedFolder& folder, const std::vector<std::string>& bases) {
  int removed = 0;
  for (const DirEntry& entry : folder.List()) {
    if (entry.kind != EntryKind::kFile) continue;
    bool ours = false;
    for (const std::string& base : bases)
      ours = ours || IsTemporaryNameOf(entry.name, base, kTemporarySuffix);
    if (!ours) continue;
    const std::optional<std::chrono::seconds> age = folder.FileAge(entry.name);
    // A file whose age is not known stays.
    if (age && *age >= kAbandonedTemporaryAge) removed += folder.RemoveUnlessHeld(entry.name);
  }
  return removed;
}
