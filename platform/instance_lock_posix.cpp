#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.h"

namespace {

constexpr size_t kMaxNoteBytes = 4096;

Failure LockFailure(const char* operation, const std::string& path, int error) {
  return OsFailure(operation, {path}, error);
}

}  // namespace

struct InstanceLock::File {
  explicit File(int fd) : fd(fd) {}
  ~File() { ::close(fd); }
  int fd;
};

InstanceLock::InstanceLock(const std::string& path) {
  // Not blocking, so that a FIFO put in the file's place cannot hold up the start.
  const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | flags, 0666);
  // Another user's file, or a read-only folder that has one: a lock needs no write access.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    fd = ::open(path.c_str(), O_RDONLY | flags, 0666);
  if (fd < 0) {
    failure_ = LockFailure("Open file", path, errno);
    return;
  }
  file_ = std::make_unique<File>(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure_ = LockFailure("Inspect file", path, errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    failure_ = LockFailure("Open file", path, EINVAL);
    return;
  }
  identity_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);

  int locked;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked == 0) {
    state_ = State::kTaken;
  } else if (errno == EWOULDBLOCK) {
    state_ = State::kHeldByOther;
  } else {
    // No locks on this file system (ENOLCK, EOPNOTSUPP), or none on a file opened for reading
    // only (NFS, EBADF).
    failure_ = LockFailure("Lock file", path, errno);
  }
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::WriteNote(const std::string& note) {
  if (state_ != State::kTaken || note.size() > kMaxNoteBytes) return false;
  // Written before the old text is cut, so that a reader never finds the file empty between.
  ssize_t written = ::pwrite(file_->fd, note.data(), note.size(), 0);
  return written == static_cast<ssize_t>(note.size()) &&
         ::ftruncate(file_->fd, static_cast<off_t>(note.size())) == 0;
}

std::string InstanceLock::ReadNote() const {
  if (!file_ || identity_.empty()) return "";
  std::string note(kMaxNoteBytes, '\0');
  ssize_t n = ::pread(file_->fd, note.data(), note.size(), 0);
  note.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return note;
}
