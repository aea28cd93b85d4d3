#include "backup/copy_digest.h"

#include <cctype>

#include "backup/backup_folder_name.h"
#include "backup/sqlite_copy.h"
#include "platform/path.h"

namespace {

// A digest file is one line; anything much longer is not one.
constexpr std::uint64_t kDigestFileMaxBytes = 4096;
constexpr std::size_t kHexDigits = 64;

}  // namespace

std::string DigestFileText(const std::string& sha256, const std::vector<FileDigest>& companions) {
  std::string text = sha256 + "  " + kDatabaseFileName + "\n";
  for (const FileDigest& companion : companions)
    text += companion.sha256 + "  " + companion.name + "\n";
  return text;
}

std::vector<FileDigest> ParseDigestLines(const std::string& text) {
  std::vector<FileDigest> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < kHexDigits + 3) continue;
    std::string digest;
    bool hex = true;
    for (std::size_t i = 0; i < kHexDigits && hex; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      hex = std::isxdigit(c) != 0;
      digest += static_cast<char>(std::tolower(c));
    }
    if (!hex || line[kHexDigits] != ' ' || (line[kHexDigits + 1] != ' ' && line[kHexDigits + 1] != '*'))
      continue;
    lines.push_back({line.substr(kHexDigits + 2), digest});
  }
  return lines;
}

std::optional<std::string> ParseDigestFile(const std::string& text, const std::string& name) {
  for (const FileDigest& line : ParseDigestLines(text))
    if (line.name == name) return line.sha256;
  return std::nullopt;
}

std::vector<FileDigest> StoredCompanions(const std::string& folder, FileSystem& fs) {
  std::vector<FileDigest> companions;
  const std::optional<std::string> text =
      fs.ReadFile(JoinPath(folder, kDigestFileName), kDigestFileMaxBytes);
  if (!text) return companions;
  // Only the two names the program writes: a digest file is text anyone may have edited, and a
  // restore puts each companion beside the database under its name.
  for (FileDigest& line : ParseDigestLines(*text))
    for (const char* suffix : kCopiedCompanionSuffixes)
      if (line.name == kDatabaseFileName + std::string(suffix)) companions.push_back(line);
  return companions;
}

std::string CheckedMarkerText(const LocalTime& now) {
  return "SQLite quick_check: ok, " + MonthDayYear(now) + " " + HourMinuteSecondAmPm(now) + "\n";
}

CopyProof ProofOf(const std::string& folder, FileSystem& fs) {
  CopyProof proof;
  proof.in_use = fs.Kind(JoinPath(folder, kInUseMarkerName)) != EntryKind::kMissing;
  proof.checked_as_database = fs.Kind(JoinPath(folder, kCheckedMarkerName)) == EntryKind::kFile;
  return proof;
}

std::optional<std::string> StoredDigest(const std::string& folder, FileSystem& fs) {
  std::optional<std::string> text =
      fs.ReadFile(JoinPath(folder, kDigestFileName), kDigestFileMaxBytes);
  return text ? ParseDigestFile(*text) : std::nullopt;
}

CopyCheck CheckStateOf(const std::string& folder, FileSystem& fs) {
  if (fs.Kind(JoinPath(folder, kDamagedMarkerName)) != EntryKind::kMissing)
    return CopyCheck::kDamaged;
  if (fs.Kind(JoinPath(folder, kDigestFileName)) == EntryKind::kFile) return CopyCheck::kVerified;
  return CopyCheck::kNoDigest;
}
