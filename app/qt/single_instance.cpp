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
  if (lock_->state() == InstanceLock::State::kHeldByOther) {
    found_holder_ = lock_->FindHolder();
    holder_ = found_holder_.process ? QString::number(found_holder_.process) : QString();
    if (found_holder_.who != InstanceLock::Holder::Who::kAnotherUser) return Claim::kAlreadyRuns;
    // This user's own program may run beside the other user's already: it listens by now.
    if (!own_socket_path_.isEmpty() && Answers(own_socket_path_, 500)) {
      answered_ = true;
      return Claim::kAlreadyRuns;
    }
    Listen(std::move(show_requested));
    return Claim::kBesideAnotherUser;
  }
  Listen(std::move(show_requested));
  // Where another user's file cannot be written, later starts of this user still find the
  // socket by its name, unless their runtime folder is another.
  if (error_.isEmpty()) lock_->WriteNote(NoteText(own_socket_path_).toStdString());
  return Claim::kFirst;
}

void SingleInstance::Listen(std::function<void()> show_requested) {
  if (own_socket_path_.isEmpty()) {
    error_ = "the user has no runtime folder";
    return;
  }
  show_requested_ = std::move(show_requested);
  // Reached only when no program of this user answers there: any socket left is a dead one's.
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
  if (!server_.listen(own_socket_path_)) error_ = server_.errorString();
}

bool SingleInstance::Answers(const QString& path, int wait_ms) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(wait_ms)) {
    error_ = socket.errorString();
    return false;
  }
  // A socket named in the lock file may be anyone's: only this user's program is ours.
  const bool ours = InstanceLock::PeerIsThisUser(socket.socketDescriptor());
  socket.disconnectFromServer();
  if (!ours) error_ = "the program listening at " + path + " runs as another user";
  return ours;
}

bool SingleInstance::AskRunningToShow() {
  if (answered_) return true;
  QElapsedTimer waited;
  waited.start();
  do {
    Note note = ParseNote(lock_ ? lock_->ReadNote() : "");
    // This user's own socket first: a note the holder could not replace may be an older one's.
    QStringList sockets;
    if (!own_socket_path_.isEmpty()) sockets << own_socket_path_;
    if (!note.socket.isEmpty() && note.socket != own_socket_path_) sockets << note.socket;
    for (const QString& path : sockets)
      if (Answers(path, 500)) return true;
    QThread::msleep(100);
  } while (waited.elapsed() < kAnswerWaitMs);
  return false;
}

bool SingleInstance::RunBesideUnanswered(std::function<void()> show_requested) {
  if (found_holder_.who == InstanceLock::Holder::Who::kThisUser) return false;
  Listen(std::move(show_requested));
  return true;
}

QString SingleInstance::HolderText() const {
  QString process = holder_.isEmpty() ? QString() : "process " + holder_;
  if (found_holder_.user.empty()) return process.isEmpty() ? "unknown process" : process;
  QString user = "user " + QString::fromStdString(found_holder_.user);
  return process.isEmpty() ? user : user + ", " + process;
}
