#include "app/qt/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include "app/instance_key.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// Hidden beside "settings.ini": it holds only where the running program listens.
constexpr char kLockFileName[] = ".vrk-auto-backup.lock";

// A start that finds the lock held waits this long for the first to listen: the first takes
// the lock a moment before it listens.
constexpr int kAnswerWaitMs = 5000;

// The lock file's text, one "name=value" a line.
struct Note {
  QString socket;   // where the holder listens
  QString process;  // the holder's process number
};

QString NoteText(const QString& socket) {
  return "socket=" + socket + "\nprocess=" + QString::number(CurrentProcessId()) + "\n";
}

Note ParseNote(const std::string& text) {
  Note note;
  for (const QString& line : QString::fromUtf8(text).split('\n')) {
    if (line.startsWith("socket=")) note.socket = line.mid(7);
    if (line.startsWith("process=")) note.process = line.mid(8);
  }
  return note;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& settings_folder)
    : lock_path_(JoinPath(settings_folder, kLockFileName)) {}

SingleInstance::~SingleInstance() {
  server_.close();
}

SingleInstance::Claim SingleInstance::Take(std::function<void()> show_requested) {
  lock_ = std::make_unique<InstanceLock>(lock_path_);
  if (lock_->state() == InstanceLock::State::kUnavailable) {
    error_ = QString::fromStdString(lock_->failure()->description);
    return Claim::kUnguarded;
  }
  // Named after the lock file's identity: the same for every start of this user with these
  // settings, however the folder was reached.
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!runtime.isEmpty())
    own_socket_path_ =
        QDir(runtime).filePath(QString::fromStdString(InstanceKey(lock_->identity())) + ".socket");
  if (lock_->state() == InstanceLock::State::kHeldByOther) return Claim::kAlreadyRuns;

  if (own_socket_path_.isEmpty()) {
    error_ = "the user has no runtime folder";
    return Claim::kFirst;
  }
  show_requested_ = std::move(show_requested);
  // Holding the lock, any socket left there is a dead program's.
  QLocalServer::removeServer(own_socket_path_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
    // A connection is the request itself; nothing is read from it.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      if (show_requested_) show_requested_();
    }
  });
  if (!server_.listen(own_socket_path_)) {
    error_ = server_.errorString();
    return Claim::kFirst;
  }
  // Where another user's file cannot be written, later starts of this user still find the
  // socket by its name, unless their runtime folder is another.
  lock_->WriteNote(NoteText(own_socket_path_).toStdString());
  return Claim::kFirst;
}

bool SingleInstance::AskRunningToShow() {
  QElapsedTimer waited;
  waited.start();
  do {
    Note note = ParseNote(lock_ ? lock_->ReadNote() : "");
    holder_ = note.process;
    // This user's own socket first: a note the holder could not replace may be an older one's.
    QStringList sockets;
    if (!own_socket_path_.isEmpty()) sockets << own_socket_path_;
    if (!note.socket.isEmpty() && note.socket != own_socket_path_) sockets << note.socket;
    for (const QString& path : sockets) {
      QLocalSocket socket;
      socket.connectToServer(path);
      if (socket.waitForConnected(500)) {
        socket.disconnectFromServer();
        return true;
      }
      error_ = socket.errorString();
      // Sockets are private to their user: the program that runs is another user's.
      if (socket.error() == QLocalSocket::SocketAccessError) {
        another_users_ = true;
        return false;
      }
    }
    QThread::msleep(100);
  } while (waited.elapsed() < kAnswerWaitMs);
  return false;
}
