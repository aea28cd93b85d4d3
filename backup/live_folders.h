#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

// The folders the cleanup must never delete, known by identity rather than by path text, which
// case-insensitive drives, bind mounts, links and long paths spell in many ways: the folder
// that holds the live database (the database folder, and the folder the file "database.vrk" in
// it resolves to) and every folder above it.
class LiveFolders {
 public:
  // Nothing is live without a database folder. A database folder that exists but cannot be
  // identified passes its failure on: nothing may be deleted then.
  static LiveFolders Of(const std::string& database_folder, FileSystem& fs);

  // True when the opened folder, or any folder inside it (links are not entered), is one of
  // the live ones. A folder inside that cannot be opened, identified or listed passes its
  // failure on: the caller keeps the whole folder.
  bool Within(OpenedFolder& folder) const;
  // Whether the folder of this identity is one of the live ones.
  bool Holds(const FileId& id) const;

  bool empty() const { return ids_.empty(); }

 private:
  // Adds folder and the folders above it; those above that cannot be identified are left out.
  void AddWithParents(const std::string& folder, FileSystem& fs);

  std::vector<FileId> ids_;
};

// path with each name spelt as its parent folder lists it, where the listing has it only in
// another case: a case-insensitive file system that gives no stable inode numbers (exFAT
// through FUSE numbers "Backups" and "backups" apart) then gives the same identity for every
// spelling. A name a folder does not list, or a folder that cannot be listed, stays as given.
std::string ListedSpelling(const std::string& path, FileSystem& fs);
