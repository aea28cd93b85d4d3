#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/backup_folder_name.h"
#include "backup/copy_digest.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// One backup folder under the root, as a restore offers it.
struct ListedBackup {
  std::string name;    // "AutoBackup_..."
  std::string folder;  // the folder's path
  BackupStamp stamp;   // when it was made, from its name
  // False when the folder could not be looked into: it is listed all the same, so that the
  // user sees it is there, but it offers nothing to restore and its size and check are unknown.
  bool readable = true;
  std::uint64_t size = 0;  // of its "database.vrk"
  CopyCheck check = CopyCheck::kNoDigest;
  CopyProof proof{};  // what was proven beyond its digest
  // False when the folder or its copy belongs to another user: someone else who can write the
  // root put it there, and what it holds is theirs, whatever its digest says.
  bool owned = true;
};

// How far past the clock a backup folder's name may lie and still be taken for one made now:
// a folder named in the second a run started, read by a clock that is a little behind.
inline constexpr LocalSeconds kClockSlackSeconds = 60;

// Whether the date and time in a backup folder's name lie after now by more than the slack:
// no run of this clock made it. A name without a readable time counts as made at the start of
// its day.
bool DatedInTheFuture(const BackupStamp& stamp, const LocalTime& now);

// Whether the folder and its copy "database.vrk", where there is one, belong to the user this
// program runs as, seen without following links. Failures pass on.
bool OwnedBackupFolder(const std::string& folder, FileSystem& fs);

// Every folder under root whose name reads as a backup folder's and that holds a regular file
// "database.vrk", newest first by the date and time in its name (never by the name's text, in
// which "12-30-2026" sorts after "01-02-2027"). A folder that cannot be looked into is listed
// as unreadable; it never stops the list. Each says whether it is this user's (see
// OwnedBackupFolder). A root that cannot be listed passes its failure on.
std::vector<ListedBackup> ListBackups(const std::string& root, FileSystem& fs);
