#pragma once
// A second real local user for the POSIX tests that need someone else to own or write files
// beside this user's: made with useradd, removed with userdel when the object goes.
#include <unistd.h>

#include <string>

#include "test_shell.h"

// A system user of its own for one test, named after this process; it gets no home, so it
// owns nothing outside the test's folder once removed.
class OtherUser {
 public:
  OtherUser() : name_("vrk-other-" + std::to_string(::getpid())) {
    made_ = Run("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_);
  }
  ~OtherUser() {
    if (made_) Run("userdel " + name_);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool made() const { return made_; }
  const std::string& name() const { return name_; }
  // Runs a shell command as this user; true when it succeeded.
  bool Runs(const std::string& command) const {
    return Run("runuser -u " + name_ + " -- sh -c " + Quoted(command));
  }

 private:
  std::string name_;
  bool made_ = false;
};
