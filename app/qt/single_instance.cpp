#include "app/qt/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <filesystem>
#include <system_error>

#include "app/instance_key.h"

namespace {

// A start that finds the lock held waits this long for the first to listen: the first takes
// the lock a moment before it listens.
constexpr int kAnswerWaitMs = 5000;

// Links resolved, so that two ways to the same folder are one program.
std::string CanonicalFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  return error ? folder : canonical.string();
}

}  // namespace

SingleInstance::SingleInstance(const std::string& program_folder) {
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return;
  QString key = QString::fromStdString(InstanceKey(CanonicalFolder(program_folder)));
  lock_path_ = QDir(runtime).filePath(key + ".lock");
  socket_path_ = QDir(runtime).filePath(key + ".socket");
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lock_) lock_->unlock();
}

SingleInstance::Claim SingleInstance::Take(std::function<void()> show_requested) {
  if (lock_path_.isEmpty()) {
    error_ = "the user has no runtime folder";
    return Claim::kUnguarded;
  }
  lock_ = std::make_unique<QLockFile>(lock_path_);
  // The lock is held for the program's whole life, so its age says nothing; a lock whose
  // process has ended is stale and is taken over.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    QLockFile::LockError reason = lock_->error();
    lock_.reset();
    if (reason == QLockFile::LockFailedError) return Claim::kAlreadyRuns;
    error_ = QString("cannot make %1").arg(lock_path_);
    return Claim::kUnguarded;
  }

  show_requested_ = std::move(show_requested);
  // Holding the lock, any socket left there is a dead program's.
  QLocalServer::removeServer(socket_path_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
    // A connection is the request itself; nothing is read from it.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      if (show_requested_) show_requested_();
    }
  });
  if (!server_.listen(socket_path_)) error_ = server_.errorString();
  return Claim::kFirst;
}

bool SingleInstance::AskRunningToShow() {
  QElapsedTimer waited;
  waited.start();
  do {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (socket.waitForConnected(500)) {
      socket.disconnectFromServer();
      return true;
    }
    error_ = socket.errorString();
    QThread::msleep(100);
  } while (waited.elapsed() < kAnswerWaitMs);
  return false;
}
