/*
 * Holds a file open in a forked child; one pipe reports whether the open worked, the other ends
 * the child when closed.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "held_elsewhere.h"

HeldElsewhere::HeldElsewhere(const std::string& path) {
  int ready[2], stop[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(stop) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls here: the child of a process that may run threads.
    ::close(ready[0]);
    ::close(stop[1]);
    const char ok = ::open(path.c_str(), O_RDONLY) >= 0 ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char byte;
    // Nothing is written to this pipe: the read blocks until its last write end closes, also when
    // the parent exits.
    while (::read(stop[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  if (child < 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    return;
  }
  process_ = child;
  stop_ = stop[1];
  char ok = 0;
  // Waits for the child's attempt; a child that ends without reporting leaves this false.
  holding_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
  ::close(ready[0]);
}

HeldElsewhere::~HeldElsewhere() {
  // Must come before waitpid, or the child would never end.
  if (stop_ >= 0) ::close(stop_);
  if (process_ > 0) ::waitpid(static_cast<pid_t>(process_), nullptr, 0);
}
