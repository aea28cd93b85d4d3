#include "backup/clean_all_path.h"

#include <vector>

#include "platform/path.h"

namespace {

struct PendingFolder {
  std::string path;  // with a trailing separator
  std::vector<std::string> subfolders;
  size_t next = 0;
};

// Deletes every entry of folder that is not a folder and returns the names of its subfolders,
// collected before any of them is entered.
std::vector<std::string> DeleteFilesIn(const std::string& folder, FileSystem& fs) {
  fs.MakeDeletable(folder);
  std::vector<std::string> subfolders;
  for (const DirEntry& entry : fs.List(folder)) {
    std::string path = folder + entry.name;
    switch (entry.kind) {
      case EntryKind::kFolder:
        subfolders.push_back(entry.name);
        break;
      case EntryKind::kFile:
        fs.MakeDeletable(path);
        fs.RemoveFile(path);
        break;
      case EntryKind::kMissing:
        break;  // gone since it was listed
      case EntryKind::kLink:
      case EntryKind::kOther:
        fs.RemoveFile(path);
        break;
    }
  }
  return subfolders;
}

}  // namespace

void CleanAllPath(std::string& sPath, FileSystem& fs) {
  if (!EndsWithSeparator(sPath)) sPath += PathSeparator();

  std::vector<PendingFolder> stack;
  stack.push_back({sPath, DeleteFilesIn(sPath, fs)});
  while (!stack.empty()) {
    PendingFolder& top = stack.back();
    if (top.next < top.subfolders.size()) {
      std::string child = top.path + top.subfolders[top.next++] + PathSeparator();
      std::vector<std::string> grandchildren = DeleteFilesIn(child, fs);
      stack.push_back({std::move(child), std::move(grandchildren)});
      continue;
    }
    std::string done = top.path;
    stack.pop_back();
    if (!stack.empty()) fs.RemoveEmptyFolder(done.substr(0, done.size() - 1));
  }
}
