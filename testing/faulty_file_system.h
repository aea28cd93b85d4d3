#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/file_system.h"

// The OS's own message for the kind of trouble, as a failure of it would say.
inline std::string MessageOf(SystemError error) {
  return SystemErrorText(SystemErrorNumber(error));
}

// Wraps a file system and makes chosen calls fail as the OS would, with this platform's error
// numbers and messages, so tests reach failure paths that permissions cannot produce when they
// run as root.
class FaultyFileSystem : public FileSystem {
 public:
  enum class Op {
    kList,
    kKind,
    kMakeDeletable,
    kRemoveFile,
    kRemoveEmptyFolder,
    kMakeFolderPath,
    kMakeFolder,
    kResolvedPath,
    kIdentity,
    kOwnedByThisUser,
    kInspect,
    kCopyData,
    kReadBackDigest,
    kCloneInto,
    kOpenElsewhere,
    kRename,
    kCreateHeldFile,
    kRemoveUnlessHeld,
    kReadFile,
    kReadHead,
    kWriteFileAtomically,
    kAppend,
    kOpenFolder,  // FileSystem::OpenFolder and OpenedFolder::OpenFolder
    kHoldFolder,
    kOpCount,  // not an operation: how many there are
  };

  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

  // Every call of op on a path that contains path_part fails with error. An empty path_part
  // matches every path. skip lets that many matching calls pass first.
  void FailOn(Op op, std::string path_part, SystemError error, int skip = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({op, std::move(path_part), error, skip, false});
  }
  // Every call of op on exactly this path fails with error.
  void FailOnExact(Op op, std::string path, SystemError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.push_back({op, std::move(path), error, 0, true});
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    foreign_.clear();
  }
  // Every entry whose path contains path_part is told to belong to another user.
  void OwnedByAnotherUser(std::string path_part) {
    std::lock_guard<std::mutex> lock(mutex_);
    foreign_.push_back(std::move(path_part));
  }

  // Runs before every call, with its operation and path, before any rule applies: a test can
  // change the disk at the very moment the code under test is about to touch it. The calls of
  // a OpenedFolder name the entry's path (the folder's path and the name joined).
  void BeforeEachCall(std::function<void(Op op, const std::string& path)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    before_each_call_ = std::move(hook);
  }

  // Every call made from thread on a path that contains path_part fails as a hung drive's
  // would never return, and is noted: for code that must never touch these paths from that
  // thread (the window's, for the backup drive and the database's).
  void ForbidOnThread(std::thread::id thread, std::string path_part) {
    std::lock_guard<std::mutex> lock(mutex_);
    forbidden_.push_back({thread, std::move(path_part)});
  }
  // The calls refused by ForbidOnThread, as "operation path".
  std::vector<std::string> ForbiddenCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return forbidden_calls_;
  }

  // How often op was called, whatever the outcome.
  int Calls(Op op) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[static_cast<int>(op)];
  }

  std::vector<DirEntry> List(const std::string& folder) override;
  std::unique_ptr<OpenedFolder> OpenFolder(const std::string& path) override;
  EntryKind Kind(const std::string& path) override;
  void MakeDeletable(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void RemoveEmptyFolder(const std::string& path) override;
  void MakeFolderPath(const std::string& path) override;
  bool MakeFolder(const std::string& path) override;
  std::string ResolvedPath(const std::string& path) override;
  FileId Identity(const std::string& path) override;
  bool OwnedByThisUser(const std::string& path) override;
  FileInfo Inspect(const std::string& path) override;
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override;
  std::string ReadBackDigest(const std::string& path, std::uint64_t chunk_bytes,
                             const CopyProgress& progress) override;
  bool CloneInto(const std::string& source, const std::string& destination) override;
  bool OpenElsewhere(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  std::unique_ptr<FileHold> CreateHeldFile(const std::string& path) override;
  bool RemoveUnlessHeld(const std::string& path) override;
  std::optional<std::string> ReadFile(const std::string& path, std::uint64_t max_bytes) override;
  std::string ReadHead(const std::string& path, std::size_t bytes) override;
  void WriteFileAtomically(const std::string& path, const std::string& content) override;
  void Append(const std::string& path, const std::string& text) override;

 private:
  struct Rule {
    Op op;
    std::string path_part;
    SystemError error;
    int skip;
    bool exact;
  };

  struct Forbidden {
    std::thread::id thread;
    std::string path_part;
  };

  friend class FaultyFolder;
  // Rules and hooks see a path below a folder's reaching path (see OpenedFolder::ReachingPath)
  // as the same path below the folder's own path, by which tests name it.
  void Check(Op op, const std::string& path);
  std::string Shown(const std::string& path) const;

  FileSystem& inner_;
  // Tests set rules on their own thread while a backup runs on another.
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<Forbidden> forbidden_;
  std::vector<std::string> foreign_;  // see OwnedByAnotherUser
  std::vector<std::string> forbidden_calls_;
  std::function<void(Op, const std::string&)> before_each_call_;
  std::vector<std::pair<std::string, std::string>> reaching_;  // reaching path, and the path
  int calls_[static_cast<int>(Op::kOpCount)] = {};
};
