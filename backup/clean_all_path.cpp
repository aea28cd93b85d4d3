#include "backup/clean_all_path.h"

#include <memory>
#include <optional>
#include <vector>

#include "platform/path.h"

namespace {

struct PendingFolder {
  std::unique_ptr<OpenedFolder> owned;  // empty for the folder the caller opened
  OpenedFolder* folder;
  std::string name;  // in its parent
  std::vector<std::string> subfolders;
  size_t next = 0;
};

// Deletes every entry of folder that is not a folder and returns the names of its subfolders,
// collected before any of them is entered.
std::vector<std::string> DeleteFilesIn(OpenedFolder& folder) {
  std::vector<std::string> subfolders;
  for (const DirEntry& entry : folder.List()) {
    switch (entry.kind) {
      case EntryKind::kFolder:
        subfolders.push_back(entry.name);
        break;
      case EntryKind::kFile:
        folder.MakeDeletable(entry.name);
        folder.RemoveFile(entry.name);
        break;
      case EntryKind::kMissing:
        break;  // gone since it was listed
      case EntryKind::kLink:
      case EntryKind::kOther:
        folder.RemoveFile(entry.name);
        break;
    }
  }
  return subfolders;
}

// Refuses a folder that holds the live database, however it came to be here.
void CheckNotLive(OpenedFolder& folder, const LiveFolders& live) {
  if (!live.empty() && live.Holds(folder.Identity()))
    throw KeptFolder(folder.path(),
                     "it is the folder of the database that is backed up, or one above it; it "
                     "came to be inside a backup folder while that was deleted");
}

// Opens the subfolder name of parent to empty it; nothing when the entry is no folder any
// more: a link or file put in its place goes as such.
std::unique_ptr<OpenedFolder> EnterSubfolder(OpenedFolder& parent, const std::string& name) {
  parent.MakeDeletable(name);
  std::unique_ptr<OpenedFolder> child;
  std::optional<Failure> refused = CatchFailure([&] { child = parent.OpenFolder(name); });
  if (!refused) return child;
  switch (parent.Kind(name)) {
    case EntryKind::kMissing:
      return nullptr;
    case EntryKind::kFolder:
      throw *refused;
    case EntryKind::kFile:
    case EntryKind::kLink:
    case EntryKind::kOther:
      parent.RemoveFile(name);
      return nullptr;
  }
  throw *refused;
}

}  // namespace

Failure KeptFolder(const std::string& folder, const std::string& why) {
  std::string reason = "kept, ";
  reason += why;
  Failure failure = ProgramFailure("Delete folder", {folder}, SystemError::kBusy, reason);
  failure.reason = why;
  return failure;
}

void CleanAllPath(OpenedFolder& folder, const LiveFolders& live) {
  CheckNotLive(folder, live);
  std::vector<PendingFolder> stack;
  stack.push_back({nullptr, &folder, {}, DeleteFilesIn(folder)});
  while (!stack.empty()) {
    PendingFolder& top = stack.back();
    if (top.next < top.subfolders.size()) {
      const std::string name = top.subfolders[top.next++];
      std::unique_ptr<OpenedFolder> child = EnterSubfolder(*top.folder, name);
      if (!child) continue;
      CheckNotLive(*child, live);
      std::vector<std::string> grandchildren = DeleteFilesIn(*child);
      OpenedFolder* opened = child.get();
      stack.push_back({std::move(child), opened, name, std::move(grandchildren)});
      continue;
    }
    const std::string done = top.name;
    stack.pop_back();  // closes it before its parent removes it
    if (!stack.empty()) stack.back().folder->RemoveEmptyFolder(done);
  }
}

void CleanAllPath(std::string& sPath, FileSystem& fs) {
  if (!EndsWithSeparator(sPath)) sPath += PathSeparator();
  fs.MakeDeletable(sPath);
  std::unique_ptr<OpenedFolder> folder = fs.OpenFolder(sPath);
  CleanAllPath(*folder, LiveFolders());
}
