/*
 * Puts the calls of a wrapped file system through one gate, Check, which lets a test's hook act,
 * counts the call and throws the failure a rule asks for; a call that passes goes on to the
 * wrapped object. Folders opened here are wrapped as well, so calls by name inside them meet the
 * same rules under the joined path. Rules, counters and reaching paths live in the file system
 * object behind one mutex. A wrapped folder keeps a reference to that object and must not outlive
 * it.
 */
#include "faulty_file_system.h"

#include "platform/path.h"

namespace {

// The text goes into the thrown failures and the ForbiddenCalls notes. Several operations share
// one: "Read file" may be kReadBackDigest, kReadFile or kReadHead.
const char* OperationName(FaultyFileSystem::Op op) {
  switch (op) {
    case FaultyFileSystem::Op::kList:
      return "List folder";
    case FaultyFileSystem::Op::kKind:
      return "Inspect entry";
    case FaultyFileSystem::Op::kMakeDeletable:
      return "Change permissions";
    case FaultyFileSystem::Op::kRemoveFile:
      return "Delete file";
    case FaultyFileSystem::Op::kRemoveEmptyFolder:
      return "Remove folder";
    case FaultyFileSystem::Op::kMakeFolderPath:
    case FaultyFileSystem::Op::kMakeFolder:
      return "Create folder";
    case FaultyFileSystem::Op::kResolvedPath:
      return "Resolve path";
    case FaultyFileSystem::Op::kIdentity:
      return "Identify entry";
    case FaultyFileSystem::Op::kOwnedByThisUser:
      return "Read owner";
    case FaultyFileSystem::Op::kInspect:
      return "Inspect file";
    case FaultyFileSystem::Op::kCopyData:
      return "Copy file";
    case FaultyFileSystem::Op::kReadBackDigest:
      return "Read file";
    case FaultyFileSystem::Op::kCloneInto:
      return "Clone file";
    case FaultyFileSystem::Op::kOpenElsewhere:
      return "Open file";
    case FaultyFileSystem::Op::kRename:
      return "Rename file";
    case FaultyFileSystem::Op::kCreateHeldFile:
      return "Create file";
    case FaultyFileSystem::Op::kRemoveUnlessHeld:
      return "Delete file";
    case FaultyFileSystem::Op::kReadFile:
    case FaultyFileSystem::Op::kReadHead:
      return "Read file";
    case FaultyFileSystem::Op::kWriteFileAtomically:
      return "Replace file";
    case FaultyFileSystem::Op::kAppend:
      return "Open file";
    case FaultyFileSystem::Op::kOpenFolder:
      return "List folder";
    case FaultyFileSystem::Op::kHoldFolder:
      return "Lock folder";
    case FaultyFileSystem::Op::kOpCount:
      break;
  }
  return "File operation";
}

}  // namespace

// A folder whose calls go through the same rules as the file system's, by the entry's path.
class FaultyFolder : public OpenedFolder {
 public:
  // The base class is built first, so inner->path() is read while inner still owns the folder; the
  // move into inner_ comes after.
  FaultyFolder(FaultyFileSystem& fs, std::unique_ptr<OpenedFolder> inner)
      : OpenedFolder(inner->path()), fs_(fs), inner_(std::move(inner)) {}

  std::vector<DirEntry> List() override {
    fs_.Check(FaultyFileSystem::Op::kList, path());
    return inner_->List();
  }
  EntryKind Kind(const std::string& name) override {
    fs_.Check(FaultyFileSystem::Op::kKind, JoinPath(path(), name));
    return inner_->Kind(name);
  }
  FileId Identity() override {
    fs_.Check(FaultyFileSystem::Op::kIdentity, path());
    return inner_->Identity();
  }
  std::unique_ptr<OpenedFolder> OpenFolder(const std::string& name) override {
    fs_.Check(FaultyFileSystem::Op::kOpenFolder, JoinPath(path(), name));
    // The subfolder is wrapped too, so the rules reach calls at any depth below it.
    return std::make_unique<FaultyFolder>(fs_, inner_->OpenFolder(name));
  }
  void MakeDeletable(const std::string& name) override {
    fs_.Check(FaultyFileSystem::Op::kMakeDeletable, JoinPath(path(), name));
    inner_->MakeDeletable(name);
  }
  void RemoveFile(const std::string& name) override {
    fs_.Check(FaultyFileSystem::Op::kRemoveFile, JoinPath(path(), name));
    inner_->RemoveFile(name);
  }
  void RemoveEmptyFolder(const std::string& name) override {
    fs_.Check(FaultyFileSystem::Op::kRemoveEmptyFolder, JoinPath(path(), name));
    inner_->RemoveEmptyFolder(name);
  }
  bool RemoveUnlessHeld(const std::string& name) override {
    fs_.Check(FaultyFileSystem::Op::kRemoveUnlessHeld, JoinPath(path(), name));
    return inner_->RemoveUnlessHeld(name);
  }
  std::optional<std::chrono::seconds> FileAge(const std::string& name) override {
    // An age query runs under kInspect, so rules and counts for Inspect take it in too.
    fs_.Check(FaultyFileSystem::Op::kInspect, JoinPath(path(), name));
    return inner_->FileAge(name);
  }
  bool Hold(bool wait) override {
    // A rule makes this throw; a false result can come only from the wrapped folder.
    fs_.Check(FaultyFileSystem::Op::kHoldFolder, path());
    return inner_->Hold(wait);
  }
  // Does not go through Check, so it is neither counted nor made to fail. A path that differs from
  // the folder's own is noted for Shown, newest last.
  std::string ReachingPath() override {
    std::string reaching = inner_->ReachingPath();
    std::lock_guard<std::mutex> lock(fs_.mutex_);
    if (reaching != path()) fs_.reaching_.emplace_back(reaching, path());
    return reaching;
  }

 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<OpenedFolder> inner_;
};

// The caller must hold mutex_, since this reads reaching_ without locking.
std::string FaultyFileSystem::Shown(const std::string& path) const {
  // The latest first: a descriptor's number, and so its path, is used again once it is closed.
  for (auto it = reaching_.rbegin(); it != reaching_.rend(); ++it) {
    const auto& [reaching, named] = *it;
    // The prefix must end at a whole path component. With "/r/7" noted for "/backup/a" and "/" as
    // separator, "/r/7/x" becomes "/backup/a/x", while "/r/70" stays as it is.
    if (path.compare(0, reaching.size(), reaching) == 0 &&
        (path.size() == reaching.size() || path[reaching.size()] == PathSeparator()))
      return named + path.substr(reaching.size());
  }
  return path;
}

// Must run before the wrapped call, so that a failure thrown here leaves the disk as it was. The
// order is hook, count, forbidden threads, then rules.
void FaultyFileSystem::Check(Op op, const std::string& reached) {
  std::function<void(Op, const std::string&)> hook;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hook is copied under the lock and run without it: mutex_ is not recursive, so a hook
    // that sets a rule or uses this file system would otherwise deadlock.
    hook = before_each_call_;
    path = Shown(reached);
  }
  // Rules the hook adds already apply to this call. A hook that calls this file system comes
  // through Check again and so runs again for that call.
  if (hook) hook(op, path);
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted ahead of the checks that throw, so failed calls are included; a call whose hook throws
  // is not.
  ++calls_[static_cast<int>(op)];
  // These come before the rules, so a refused call does not use up a rule's skip.
  for (const Forbidden& forbidden : forbidden_) {
    if (forbidden.thread != std::this_thread::get_id() ||
        path.find(forbidden.path_part) == std::string::npos)
      continue;
    // The note stays even when the code under test catches the failure.
    forbidden_calls_.push_back(std::string(OperationName(op)) + " " + path);
    throw OsFailure(OperationName(op), {path}, SystemErrorNumber(SystemError::kIo));
  }
  // Rules are tried in the order they were set, and the first match with no skip left decides the
  // error. The loop takes a reference because skip counts down in the stored rule.
  for (Rule& rule : rules_) {
    if (rule.op != op) continue;
    // An exact rule for "/b/a" leaves "/b/a/x" alone, while a partial one matches it.
    if (rule.exact ? path != rule.path_part : path.find(rule.path_part) == std::string::npos)
      continue;
    // With skip 2, the first two matching calls pass and the third and later ones fail. A skipped
    // rule does not end the search: a later rule can still fail the same call.
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    const char* name = OperationName(op);
    throw OsFailure(name, {path}, SystemErrorNumber(rule.error));
  }
}

std::vector<DirEntry> FaultyFileSystem::List(const std::string& folder) {
  Check(Op::kList, folder);
  return inner_.List(folder);
}

std::unique_ptr<OpenedFolder> FaultyFileSystem::OpenFolder(const std::string& path) {
  Check(Op::kOpenFolder, path);
  return std::make_unique<FaultyFolder>(*this, inner_.OpenFolder(path));
}

EntryKind FaultyFileSystem::Kind(const std::string& path) {
  Check(Op::kKind, path);
  return inner_.Kind(path);
}

void FaultyFileSystem::MakeDeletable(const std::string& path) {
  Check(Op::kMakeDeletable, path);
  inner_.MakeDeletable(path);
}

void FaultyFileSystem::RemoveFile(const std::string& path) {
  Check(Op::kRemoveFile, path);
  inner_.RemoveFile(path);
}

void FaultyFileSystem::RemoveEmptyFolder(const std::string& path) {
  Check(Op::kRemoveEmptyFolder, path);
  inner_.RemoveEmptyFolder(path);
}

void FaultyFileSystem::MakeFolderPath(const std::string& path) {
  Check(Op::kMakeFolderPath, path);
  inner_.MakeFolderPath(path);
}

bool FaultyFileSystem::MakeFolder(const std::string& path) {
  Check(Op::kMakeFolder, path);
  return inner_.MakeFolder(path);
}

std::string FaultyFileSystem::ResolvedPath(const std::string& path) {
  Check(Op::kResolvedPath, path);
  return inner_.ResolvedPath(path);
}

FileId FaultyFileSystem::Identity(const std::string& path) {
  Check(Op::kIdentity, path);
  return inner_.Identity(path);
}

bool FaultyFileSystem::OwnedByThisUser(const std::string& path) {
  Check(Op::kOwnedByThisUser, path);
  {
    // A match answers false without asking the wrapped file system. The block releases the lock
    // before that one is called.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& part : foreign_)
      if (path.find(part) != std::string::npos) return false;
  }
  return inner_.OwnedByThisUser(path);
}

FileInfo FaultyFileSystem::Inspect(const std::string& path) {
  Check(Op::kInspect, path);
  return inner_.Inspect(path);
}

CopiedData FaultyFileSystem::CopyData(const std::string& source, const std::string& destination,
                                      std::uint64_t chunk_bytes, const CopyProgress& progress) {
  // Rules see only the destination, so one that names the source alone does not match. A rule
  // strikes before any data is copied, not between chunks.
  Check(Op::kCopyData, destination);
  return inner_.CopyData(source, destination, chunk_bytes, progress);
}

std::string FaultyFileSystem::ReadBackDigest(const std::string& path, std::uint64_t chunk_bytes,
                                             const CopyProgress& progress) {
  Check(Op::kReadBackDigest, path);
  return inner_.ReadBackDigest(path, chunk_bytes, progress);
}

bool FaultyFileSystem::CloneInto(const std::string& source, const std::string& destination) {
  // As in CopyData, the destination is the path that rules and hooks see.
  Check(Op::kCloneInto, destination);
  return inner_.CloneInto(source, destination);
}

bool FaultyFileSystem::OpenElsewhere(const std::string& path) {
  Check(Op::kOpenElsewhere, path);
  return inner_.OpenElsewhere(path);
}

void FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // Rules go by the new name, not the old one.
  Check(Op::kRename, to);
  inner_.Rename(from, to);
}

std::unique_ptr<FileHold> FaultyFileSystem::CreateHeldFile(const std::string& path) {
  Check(Op::kCreateHeldFile, path);
  // The hold is handed out unwrapped, so what is done through it later meets no rule.
  return inner_.CreateHeldFile(path);
}

bool FaultyFileSystem::RemoveUnlessHeld(const std::string& path) {
  Check(Op::kRemoveUnlessHeld, path);
  return inner_.RemoveUnlessHeld(path);
}

std::optional<std::string> FaultyFileSystem::ReadFile(const std::string& path,
                                                      std::uint64_t max_bytes) {
  // A rule makes this throw; it does not give an empty optional.
  Check(Op::kReadFile, path);
  return inner_.ReadFile(path, max_bytes);
}

std::string FaultyFileSystem::ReadHead(const std::string& path, std::size_t bytes) {
  Check(Op::kReadHead, path);
  return inner_.ReadHead(path, bytes);
}

void FaultyFileSystem::WriteFileAtomically(const std::string& path, const std::string& content) {
  Check(Op::kWriteFileAtomically, path);
  inner_.WriteFileAtomically(path, content);
}

void FaultyFileSystem::Append(const std::string& path, const std::string& text) {
  Check(Op::kAppend, path);
  inner_.Append(path, text);
}
