#include "backup/copy_digest.h"

#include <cctype>

#include "backup/backup_folder_name.h"
#include "platform/path.h"

namespace {

// A digest file is one line; anything much longer is not one.
constexpr std::uint64_t kDigestFileMaxBytes = 4096;
constexpr std::size_t kHexDigits = 64;

}  // namespace

std::string DigestFileText(const std::string& sha256) {
  return sha256 + "  " + kDatabaseFileName + "\n";
}

std::optional<std::string> ParseDigestFile(const std::string& text) {
  if (text.size() < kHexDigits + 2) return std::nullopt;
  std::string digest;
  for (std::size_t i = 0; i < kHexDigits; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    digest += static_cast<char>(std::tolower(c));
  }
  if (text[kHexDigits] != ' ' || (text[kHexDigits + 1] != ' ' && text[kHexDigits + 1] != '*'))
    return std::nullopt;
  std::string name = text.substr(kHexDigits + 2);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  if (name != kDatabaseFileName) return std::nullopt;
  return digest;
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
