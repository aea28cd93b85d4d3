#pragma once

#include <string>

// Keeps a file open as another program would, for as long as the object lives: on POSIX a
// child process holds it (this process's own descriptors are not "another program"); on
// Windows a handle of this process that shares reading and writing, since sharing is checked
// handle by handle.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& path);
  ~HeldElsewhere();
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

  // Whether the file is held: it could be opened.
  bool holding() const { return holding_; }

 private:
  bool holding_ = false;
  long long process_ = -1;  // POSIX: the holding child
  int stop_ = -1;           // POSIX: closed to let the child go
  void* handle_ = nullptr;  // Windows: the holding handle
};
