#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

// Beside each copy "database.vrk" a backup folder holds its SHA-256 in the form sha256sum
// writes and checks ("<64 hex digits>  database.vrk"), so that "sha256sum -c database.vrk.sha256"
// in the folder, or certutil on Windows, checks it by hand too.
inline constexpr const char kDigestFileName[] = "database.vrk.sha256";
// Written beside a copy that no longer reads back as its digest says: why, and when found.
// Such a copy is kept, but never counts as a complete backup.
inline constexpr const char kDamagedMarkerName[] = "database.vrk.damaged";

// Written beside a copy when the nightly check read it back as its digest: when. The first
// such read of a copy is due soon after it was made (see CopiesToCheck).
inline constexpr const char kReadAgainMarkerName[] = "database.vrk.read-again";
// The content of kReadAgainMarkerName for a copy read back now.
std::string ReadAgainMarkerText(const LocalTime& now);

// Written beside a copy that was made while another program had the database open, or while it
// changed, other than through its format's own backup: it may be from the middle of a change.
// Holds why. Such a copy is kept and counts as complete, but is never shown as plainly good.
inline constexpr const char kInUseMarkerName[] = "database.vrk.in-use";
// Written beside a copy that was checked as a database (SQLite's quick_check) before it took
// its name: what was checked, and when.
inline constexpr const char kCheckedMarkerName[] = "database.vrk.checked";

// One file of a backup and its SHA-256 (64 lowercase hex digits).
struct FileDigest {
  std::string name;  // "database.vrk", or a companion: "database.vrk-journal", "database.vrk-wal"
  std::string sha256;
};

// The content of the digest file for a copy with this digest (64 lowercase hex digits), and
// for the companions copied with it, a line each.
std::string DigestFileText(const std::string& sha256, const std::vector<FileDigest>& companions = {});
// The digest that the content of a digest file gives for name ("database.vrk" unless told):
// nothing when it gives none in the sha256sum form (either mode, "  " or " *"; either case of
// hex digits).
std::optional<std::string> ParseDigestFile(const std::string& text,
                                           const std::string& name = "database.vrk");
// Every file the content of a digest file names, with its digest, in its order.
std::vector<FileDigest> ParseDigestLines(const std::string& text);
// Why the content of a digest file is no digest file of a backup: a byte that is no text, a
// line that is no digest line, a line naming a file other than "database.vrk" and the
// companions the program copies, or "database.vrk" named never or more than once. Nothing for
// a sound one.
std::optional<std::string> DigestTextProblem(const std::string& text);

// The longest digest file read: one line for the copy and one for each companion, with room
// to spare; anything longer is no digest file and is never read.
inline constexpr std::uint64_t kDigestFileMaxBytes = 512;

// What is known of a backup folder's copy without reading it.
enum class CopyCheck {
  kNoDigest,  // made by an earlier version: complete, never checked
  kVerified,  // read back as its digest when made, and not found damaged since
  kDamaged,   // found to read back otherwise than its digest
  // a digest file is there but holds no digest (see StoredDigestFile): the copy cannot be
  // checked, nor restored as a checked one, and does not count as complete
  kCannotBeChecked,
};

// Whether a copy in this state counts as a complete backup (one the cleanup keeps as the
// newest, one a restore puts in place).
inline bool CountsAsComplete(CopyCheck check) {
  return check == CopyCheck::kVerified || check == CopyCheck::kNoDigest;
}

// The content of kCheckedMarkerName for a copy checked now.
std::string CheckedMarkerText(const LocalTime& now);

// The check state of the copy in folder, from the files beside it. Failures pass on.
CopyCheck CheckStateOf(const std::string& folder, FileSystem& fs);
// What a folder's digest file gives, read without following a link, without opening anything
// but a regular file (never a FIFO or a device, which could block) and never more than
// kDigestFileMaxBytes of it.
struct StoredDigestFile {
  bool present = false;               // an entry of the digest file's name is there
  std::optional<std::string> sha256;  // the digest of "database.vrk", when the file is sound
  std::string problem;                // why a present file gives none: "it is a link", ...
};
// Failures to read a regular file pass on.
StoredDigestFile ReadStoredDigest(const std::string& folder, FileSystem& fs);
// The digest stored for the copy in folder; nothing when the folder holds no sound one.
std::optional<std::string> StoredDigest(const std::string& folder, FileSystem& fs);
// The companions stored with the copy in folder, by the digest file's lines for them.
std::vector<FileDigest> StoredCompanions(const std::string& folder, FileSystem& fs);

// What was proven of a copy beyond its digest, from the markers beside it. Failures pass on.
struct CopyProof {
  bool in_use = false;             // made while the database was in use or changing
  bool checked_as_database = false;  // opened and checked as a database before it took its name
};
CopyProof ProofOf(const std::string& folder, FileSystem& fs);
