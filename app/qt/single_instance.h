#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/instance_lock.h"

// One running program per settings folder. The first start locks a file in the folder of its
// settings (see ProgramFiles), so every later start that would use those settings meets the
// lock, whoever runs it and whatever its environment says, and ends. The first also listens
// on a local socket in its user's runtime folder and writes where into the lock file: a later
// start reads it there and connects, which asks the first to show its window. A killed
// program's lock ends with it.
class SingleInstance {
 public:
  enum class Claim {
    kFirst,        // this start holds the lock and answers later starts
    kAlreadyRuns,  // another start with these settings holds it
    kUnguarded,    // no lock could be had at all; this start runs without one
  };

  explicit SingleInstance(const std::string& settings_folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder's lock. When it is this start's, show_requested runs, from the event loop,
  // for each later start.
  Claim Take(std::function<void()> show_requested);
  // Asks the start that holds the lock to show its window; false when it did not answer, or
  // when it is another user's, whose socket this user cannot reach.
  bool AskRunningToShow();

  // Why the last step failed, for a message.
  const QString& error() const { return error_; }
  // The process that holds the lock, as it wrote it; empty when unknown.
  const QString& holder() const { return holder_; }
  // Whether AskRunningToShow found the running program to be another user's.
  bool AnotherUsers() const { return another_users_; }

 private:
  std::string lock_path_;    // bytes as the file system takes them, whatever their encoding
  QString own_socket_path_;  // where this user's program with these settings listens
  std::unique_ptr<InstanceLock> lock_;
  QLocalServer server_;
  std::function<void()> show_requested_;
  QString error_;
  QString holder_;
  bool another_users_ = false;
};
