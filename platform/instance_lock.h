#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/failure.h"

// An exclusive lock on one file that at most one process holds at a time: the system locks the
// file itself (POSIX flock, Windows LockFileEx), so every process of every user meets it,
// whatever its environment and whichever path it opened the file by. The lock lasts as long as
// the object, or the process when that is killed first. The file is never removed: a process
// that removed it could leave a later start locking a new file while the holder keeps the old.
class InstanceLock {
 public:
  enum class State {
    kTaken,        // this process holds the lock
    kHeldByOther,  // another process holds it
    kUnavailable,  // the file cannot be opened or made, or its file system locks nothing
  };

  // Opens the file at path, making it when missing, and takes its lock if no one holds it,
  // without waiting. A link at path is not followed.
  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  // Why the lock is unavailable.
  const std::optional<Failure>& failure() const { return failure_; }
  // The same text for every process that opened this file, by any path, and another for any
  // other file: its device and inode, or volume serial and file index. Empty when unavailable.
  // (Wine tells a volume's serial by the drive letter it finds the file on, which drives
  // mapped meanwhile can change: a holder's note is the surer way to tell others a name.)
  const std::string& identity() const { return identity_; }

  // While taken: replaces the file's text with note, for the starts that find the lock held.
  // False when the file cannot be written by this process (another user made it).
  bool WriteNote(const std::string& note);
  // The text the holder wrote, up to a few KiB; empty when there is none or it is unreadable.
  // Anyone who can write the file's folder can write it too: never proof of who holds it.
  std::string ReadNote() const;

  // Who holds the lock while another process does, as the system's own table of locks tells
  // (POSIX: /proc/locks, and the owner of the holder's process), never the note.
  struct Holder {
    enum class Who { kUnknown, kThisUser, kAnotherUser };
    Who who = Who::kUnknown;
    unsigned long process = 0;  // 0 when unknown
    std::string user;           // another user's name, or number; empty when unknown
  };
  // Unknown on Windows, and where the table lists no holder.
  Holder FindHolder() const;
  // Whether the process at the other end of a connected local socket (a descriptor) runs as
  // this process's user: only such a one is this user's program. False on Windows, whose
  // front end meets its running program by its window instead.
  static bool PeerIsThisUser(std::intptr_t socket);

 private:
  struct File;
  std::unique_ptr<File> file_;
  State state_ = State::kUnavailable;
  std::optional<Failure> failure_;
  std::string identity_;
};
