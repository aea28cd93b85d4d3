/*
 * Writes and reads the digest file beside a backup's copy, and derives from it and the marker
 * files what is known of that copy. Reads go through ReadDigestFileContent, which tests the
 * entry's kind, its size and then its whole text before it hands out a digest. One bad line
 * therefore withholds the database's digest and the companions' alike. Nothing here hashes a copy;
 * comparing it with its digest is left to the caller.
 */
#include "backup/copy_digest.h"

#include <cctype>

#include "backup/backup_folder_name.h"
#include "backup/sqlite_copy.h"
#include "platform/path.h"

namespace {

// A SHA-256 digest is 32 bytes, written as two hex digits each.
constexpr std::size_t kHexDigits = 64;

// Compares whole names, so a name with a folder part in front, such as "../database.vrk", does not
// match.
bool IsBackupFileName(const std::string& name) {
  if (name == kDatabaseFileName) return true;
  for (const char* suffix : kCopiedCompanionSuffixes)
    if (name == kDatabaseFileName + std::string(suffix)) return true;
  return false;
}

// The lines of text, without their ends (LF or CR LF).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty line: "a\n" gives one line, "a\n\nb" gives three with the
  // middle one empty. A last line without an end is still taken.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::string DigestFileText(const std::string& sha256, const std::vector<FileDigest>& companions) {
  // Digest, two spaces and name is the line form that sha256sum writes and can check.
  std::string text = sha256 + "  " + kDatabaseFileName + "\n";
  for (const FileDigest& companion : companions)
    text += companion.sha256 + "  " + companion.name + "\n";
  return text;
}

std::vector<FileDigest> ParseDigestLines(const std::string& text) {
  std::vector<FileDigest> lines;
  for (const std::string& line : LinesOf(text)) {
    // 64 digits, two separator characters and at least one character of name make 67. Shorter
    // lines are skipped, which also keeps the indexing below within the line.
    if (line.size() < kHexDigits + 3) continue;
    std::string digest;
    bool hex = true;
    for (std::size_t i = 0; i < kHexDigits && hex; ++i) {
      // isxdigit and tolower are undefined for negative values, which a plain char above 0x7f can
      // be. Lowering the digits lets digests be compared as text.
      const unsigned char c = static_cast<unsigned char>(line[i]);
      hex = std::isxdigit(c) != 0;
      digest += static_cast<char>(std::tolower(c));
    }
    // The second separator is a space or, as sha256sum marks binary mode, an asterisk.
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

std::optional<std::string> DigestTextProblem(const std::string& text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Tabs and NUL bytes are refused too; LF and CR are the only control characters let through.
    if ((u < 0x20 && c != '\n' && c != '\r') || u == 0x7f || u >= 0x80)
      return "it holds bytes that are no text";
  }
  std::vector<std::string> named;
  for (const std::string& line : LinesOf(text)) {
    if (line.empty()) continue;
    // Parsed one line at a time because ParseDigestLines silently skips what it cannot read; over
    // the whole text a spoiled line would go unnoticed.
    const std::vector<FileDigest> parsed = ParseDigestLines(line);
    if (parsed.empty()) return "a line of it is no digest line";
    const std::string& name = parsed.front().name;
    // A restore puts each file named beside the database: only the program's own names.
    if (!IsBackupFileName(name)) return "it names \"" + name + "\", no file of a backup";
    for (const std::string& seen : named)
      if (seen == name) return "it names \"" + name + "\" twice";
    named.push_back(name);
  }
  // Reached by an empty file and by one that names companions alone; both are refused.
  for (const std::string& seen : named)
    if (seen == kDatabaseFileName) return std::nullopt;
  return "it holds no digest for " + std::string(kDatabaseFileName);
}

namespace {

// The sound content of the digest file in folder, as ReadStoredDigest tells of it.
struct DigestFileContent {
  StoredDigestFile state;
  std::string text;  // when state.sha256 is set
};

DigestFileContent ReadDigestFileContent(const std::string& folder, FileSystem& fs) {
  DigestFileContent read;
  const std::string path = JoinPath(folder, kDigestFileName);
  // Kinds as the entry itself is, links not followed: a link is never read through, and a FIFO
  // or device is never opened (the seam's ReadFile opens without blocking and refuses anything
  // but a regular file besides).
  switch (fs.Kind(path)) {
    case EntryKind::kMissing:
      return read;
    case EntryKind::kFile:
      break;
    case EntryKind::kLink:
      read.state = {true, std::nullopt, "it is a link"};
      return read;
    case EntryKind::kFolder:
      read.state = {true, std::nullopt, "it is a folder"};
      return read;
    case EntryKind::kOther:
      read.state = {true, std::nullopt, "it is no regular file"};
      return read;
  }
  read.state.present = true;
  const std::uint64_t size = fs.Inspect(path).size;
  // Tested ahead of the read so that the problem can give the size. The read carries the same
  // limit, as the file may grow in between.
  if (size > kDigestFileMaxBytes) {
    read.state.problem =
        "it holds " + std::to_string(size) + " bytes, more than any digest file of a backup";
    return read;
  }
  std::optional<std::string> text = fs.ReadFile(path, kDigestFileMaxBytes);
  if (!text) {  // gone since
    read.state.present = false;
    return read;
  }
  if (std::optional<std::string> problem = DigestTextProblem(*text)) {
    read.state.problem = *problem;
    return read;
  }
  read.state.sha256 = ParseDigestFile(*text);
  read.text = std::move(*text);
  return read;
}

}  // namespace

StoredDigestFile ReadStoredDigest(const std::string& folder, FileSystem& fs) {
  return ReadDigestFileContent(folder, fs).state;
}

std::vector<FileDigest> StoredCompanions(const std::string& folder, FileSystem& fs) {
  std::vector<FileDigest> companions;
  const DigestFileContent read = ReadDigestFileContent(folder, fs);
  // Without a sound digest for the database no companion is told either, even if its own line is
  // well formed.
  if (!read.state.sha256) return companions;
  // Only the two names the program writes: a digest file is text anyone may have edited, and a
  // restore puts each companion beside the database under its name.
  for (FileDigest& line : ParseDigestLines(read.text))
    for (const char* suffix : kCopiedCompanionSuffixes)
      if (line.name == kDatabaseFileName + std::string(suffix)) companions.push_back(line);
  return companions;
}

std::string CheckedMarkerText(const LocalTime& now) {
  return "SQLite quick_check: ok, " + MonthDayYear(now) + " " + HourMinuteSecondAmPm(now) + "\n";
}

std::string ReadAgainMarkerText(const LocalTime& now) {
  return "Read back as its digest by the nightly check: " + MonthDayYear(now) + " " +
         HourMinuteSecondAmPm(now) + "\n";
}

CopyProof ProofOf(const std::string& folder, FileSystem& fs) {
  CopyProof proof;
  // The two markers lean towards caution: an entry of any kind counts as in use, but only a
  // regular file counts as proof of the database check.
  proof.in_use = fs.Kind(JoinPath(folder, kInUseMarkerName)) != EntryKind::kMissing;
  proof.checked_as_database = fs.Kind(JoinPath(folder, kCheckedMarkerName)) == EntryKind::kFile;
  return proof;
}

std::optional<std::string> StoredDigest(const std::string& folder, FileSystem& fs) {
  return ReadStoredDigest(folder, fs).sha256;
}

CopyCheck CheckStateOf(const std::string& folder, FileSystem& fs) {
  // The marker outranks the digest file, which is not even read then, and it counts whatever kind
  // of entry it is.
  if (fs.Kind(JoinPath(folder, kDamagedMarkerName)) != EntryKind::kMissing)
    return CopyCheck::kDamaged;
  const StoredDigestFile digest = ReadStoredDigest(folder, fs);
  if (!digest.present) return CopyCheck::kNoDigest;
  // kVerified here means that a sound digest is stored, not that the copy was just read and
  // compared. A digest file that is present but refused gives kCannotBeChecked, unlike an absent
  // one.
  return digest.sha256 ? CopyCheck::kVerified : CopyCheck::kCannotBeChecked;
}
