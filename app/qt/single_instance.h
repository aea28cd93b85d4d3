#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_lock.h"

// One running program per settings folder and user. The first start locks a file in the folder
// of its settings (see ProgramFiles), so every later start of this user that would use those
// settings meets the lock, whatever its environment says, and ends. The first also listens on
// a local socket in its user's runtime folder and writes where into the lock file: a later
// start connects there, which asks the first to show its window. Only a socket whose other end
// runs as this user counts as an answer: the lock file's folder may be one that others can
// write, and so its note. A lock held by another user's process is not this user's program:
// that start runs beside it, since a night's backup must never be left to another user's
// program, which may be stopped or hang at any time. A killed program's lock ends with it.
class SingleInstance {
 public:
  enum class Claim {
    kFirst,        // this start holds the lock and answers later starts
    kAlreadyRuns,  // another start with these settings holds it
    kUnguarded,    // no lock could be had at all; this start runs without one
    // Another user's process holds the lock (see InstanceLock::FindHolder), or one that does
    // not answer as this user's program: this start runs beside it, and answers later starts
    // of its own user.
    kBesideAnotherUser,
  };

  explicit SingleInstance(const std::string& settings_folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder's lock. When it is this start's, show_requested runs, from the event loop,
  // for each later start.
  Claim Take(std::function<void()> show_requested);
  // Asks this user's program that runs with these settings to show its window; false when
  // none answered. Only a socket whose other end runs as this user is asked.
  bool AskRunningToShow();
  // After a kAlreadyRuns that AskRunningToShow found unanswered: whether the lock's holder is
  // not known to be this user's, so that this start runs beside it (see kBesideAnotherUser);
  // it then answers later starts of its own user.
  bool RunBesideUnanswered(std::function<void()> show_requested);

  const std::string& lock_path() const { return lock_path_; }
  // Why the last step failed, for a message.
  const QString& error() const { return error_; }
  // The process that holds the lock, as the system's table of locks tells; empty when unknown.
  const QString& holder() const { return holder_; }
  // Who holds the lock, in words for a message: "user bob (process 4242)".
  QString HolderText() const;

 private:
  // Listens on this user's own socket, for later starts; the reason it cannot in error().
  void Listen(std::function<void()> show_requested);
  // Whether this user's program answers on path within wait_ms.
  bool Answers(const QString& path, int wait_ms);

  std::string lock_path_;    // bytes as the file system takes them, whatever their encoding
  QString own_socket_path_;  // where this user's program with these settings listens
  std::unique_ptr<InstanceLock> lock_;
  QLocalServer server_;
  std::function<void()> show_requested_;
  QString error_;
  QString holder_;
  InstanceLock::Holder found_holder_;
  bool answered_ = false;  // this user's program answered already
};
