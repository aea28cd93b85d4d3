#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/instance_lock.h"

namespace {

constexpr size_t kMaxNoteBytes = 4096;

// The name of the user with this number, or the number where none is known.
std::string UserName(uid_t user) {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return std::to_string(user);
}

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

InstanceLock::Holder InstanceLock::FindHolder() const {
  Holder holder;
  struct stat st;
  if (!file_ || state_ != State::kHeldByOther || ::fstat(file_->fd, &st) != 0) return holder;
  // "1: FLOCK  ADVISORY  WRITE 4242 08:02:131090 0 EOF"; a waiter's line has "->" after the
  // number. The device is written as the kernel's major and minor numbers, in hex.
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, process, where;
    if (!(fields >> number >> kind >> mode >> access >> process >> where)) continue;
    if (kind != "FLOCK" || where != device) continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(process.c_str(), &end, 10);
    if (pid == 0 || *end != '\0') continue;
    holder.process = pid;
    // A process of another user may be hidden from this one (hidepid); this user's never is.
    struct stat owner;
    if (::stat(("/proc/" + process).c_str(), &owner) != 0) {
      holder.who = Holder::Who::kAnotherUser;
      return holder;
    }
    if (owner.st_uid == ::geteuid()) {
      holder.who = Holder::Who::kThisUser;
    } else {
      holder.who = Holder::Who::kAnotherUser;
      holder.user = UserName(owner.st_uid);
    }
    return holder;
  }
  return holder;
}

bool InstanceLock::PeerIsThisUser(std::intptr_t socket) {
  struct ucred peer;
  socklen_t size = sizeof peer;
  return ::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof peer && peer.uid == ::geteuid();
}
