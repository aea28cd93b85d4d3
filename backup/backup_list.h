#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/backup_folder_name.h"
#include "backup/copy_digest.h"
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
};

// Every folder under root whose name reads as a backup folder's and that holds a regular file
// "database.vrk", newest first by the date and time in its name (never by the name's text, in
// which "12-30-2026" sorts after "01-02-2027"). A folder that cannot be looked into is listed
// as unreadable; it never stops the list. A root that cannot be listed passes its failure on.
std::vector<ListedBackup> ListBackups(const std::string& root, FileSystem& fs);
