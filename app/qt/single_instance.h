#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>
#include <string>

// One running program per program folder and user. The first start holds a lock file and
// listens on a local socket, both named after its folder and kept in the user's runtime
// folder (private to the user, always writable, emptied at boot); a later start from the same
// folder finds the lock held, connects to the socket to ask the first to show its window, and
// ends. A lock left by a killed program is taken over.
class SingleInstance {
 public:
  enum class Claim {
    kFirst,        // this start holds the lock and answers later starts
    kAlreadyRuns,  // another start from this folder holds it
    kUnguarded,    // no lock could be made at all; this start runs without one
  };

  explicit SingleInstance(const std::string& program_folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder's lock. When it is this start's, show_requested runs, from the event loop,
  // for each later start.
  Claim Take(std::function<void()> show_requested);
  // Asks the start that holds the lock to show its window; false when it did not answer.
  bool AskRunningToShow();

  // Why the last step failed, for a message.
  const QString& error() const { return error_; }

 private:
  QString lock_path_;
  QString socket_path_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  std::function<void()> show_requested_;
  QString error_;
};
