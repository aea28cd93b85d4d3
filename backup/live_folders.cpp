#include "backup/live_folders.h"

#include <algorithm>
#include <memory>

#include "backup/backup_folder_name.h"
#include "platform/path.h"

namespace {

bool IsSeparator(char c) {
  return c == PathSeparator() || c == '/';
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// The length of the part of path that names no folder entry: "/", "E:\", "\\server\share\".
size_t TopLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Skips two names and the separator after each: "//server/share/x" gives 15.
    size_t at = 2;
    for (int names = 0; names < 2 && at < path.size(); ++names) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::string ListedSpelling(const std::string& path, FileSystem& fs) {
  size_t at = TopLength(path);
  std::string spelt = path.substr(0, at);
  // A relative path has no top to list from, so it comes back as given.
  bool listable = at > 0;
  while (at < path.size()) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string name = path.substr(at, end - at);
    if (listable && !name.empty() && name != "." && name != "..") {
      std::vector<DirEntry> entries;
      if (CatchFailure([&] { entries = fs.List(spelt); })) {
        // From the first folder that cannot be listed, the remaining names are kept as given. An
        // exact match also keeps its name, so "Data" is not swapped for a "data" beside it.
        listable = false;
      } else if (std::none_of(entries.begin(), entries.end(),
                              [&](const DirEntry& e) { return e.name == name; })) {
        auto listed = std::find_if(entries.begin(), entries.end(), [&](const DirEntry& e) {
          return EqualIgnoringCase(e.name, name);
        });
        if (listed != entries.end()) name = listed->name;
      }
    }
    spelt += name;
    if (end < path.size()) spelt += path[end];
    at = end + 1;
  }
  return spelt;
}

LiveFolders LiveFolders::Of(const std::string& database_folder, FileSystem& fs) {
  LiveFolders live;
  // With no identities stored, Within answers false for every folder.
  if (database_folder.empty()) return live;
  if (fs.Kind(database_folder) != EntryKind::kMissing) {
    // The database folder itself must be known; the folders above it only make the guard
    // quicker to answer, since Within looks into each folder before it is deleted.
    live.ids_.push_back(fs.Identity(ListedSpelling(database_folder, fs)));
    live.AddWithParents(database_folder, fs);
    std::string resolved;
    if (!CatchFailure([&] { resolved = fs.ResolvedPath(database_folder); }))
      live.AddWithParents(resolved, fs);
  }
  const std::string database = JoinPath(database_folder, kDatabaseFileName);
  if (fs.Kind(database) == EntryKind::kLink) {
    // A link to a copy elsewhere makes the copy's folder the live one.
    std::string target = fs.ResolvedPath(database);
    // Outside CatchFailure, unlike the parents: a failure here reaches the caller instead of
    // leaving the live folder out unnoticed.
    live.ids_.push_back(fs.Identity(ListedSpelling(ParentFolder(target), fs)));
    live.AddWithParents(ParentFolder(target), fs);
  }
  return live;
}

void LiveFolders::AddWithParents(const std::string& folder, FileSystem& fs) {
  std::string path = ListedSpelling(folder, fs);
  while (!path.empty()) {
    // A folder that fails here is skipped and the climb goes on to its parent.
    CatchFailure([&] {
      FileId id = fs.Identity(path);
      if (!Holds(id)) ids_.push_back(id);
    });
    std::string parent = ParentFolder(path);
    // A top folder that is its own parent would otherwise loop forever.
    if (parent == path) break;
    path = parent;
  }
}

bool LiveFolders::Holds(const FileId& id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

bool LiveFolders::Within(OpenedFolder& folder) const {
  if (ids_.empty()) return false;
  if (Holds(folder.Identity())) return true;
  // Depth first, each folder opened through its parent, which stays open while its subfolders
  // are looked at: only the folders on the way down are open at once.
  struct Pending {
    std::shared_ptr<OpenedFolder> parent;
    std::string name;
  };
  std::vector<Pending> pending;
  auto push_subfolders = [&](const std::shared_ptr<OpenedFolder>& parent) {
    for (const DirEntry& entry : parent->List())
      if (entry.kind == EntryKind::kFolder) pending.push_back({parent, entry.name});
  };
  push_subfolders(std::shared_ptr<OpenedFolder>(&folder, [](OpenedFolder*) {}));
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    std::shared_ptr<OpenedFolder> opened = next.parent->OpenFolder(next.name);
    next.parent.reset();
    if (Holds(opened->Identity())) return true;
    push_subfolders(opened);
  }
  return false;
}
