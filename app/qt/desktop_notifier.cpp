/*
 * Shows notices through the desktop's notification service on the session bus, and hands a notice
 * to the fallback callback where there is no bus or the service's call ends in an error. Send
 * either delivers a notice at once or queues it until the service has told its capabilities. The
 * id in the answer to a delivery is then mapped to the path a click opens. Calls are asynchronous,
 * so service_generation_ ties each answer to the service owner it was asked of.
 */
#include "app/qt/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// Once this passes, the call finishes with an error. With one silent service, a queued notice can
// thus wait 5 s for the capabilities and 5 s more for its delivery before the fallback shows it.
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kServerDefaultExpiry = -1;
// The "urgency" hint's values.
constexpr uchar kNormalUrgency = 1;
constexpr uchar kCriticalUrgency = 2;
// The click on the notification itself, and its button.
constexpr char kDefaultAction[] = "default";
constexpr char kOpenAction[] = "open";

QString FromUtf8Path(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

}  // namespace

DesktopNotifier::DesktopNotifier(QString app_name, std::function<void(const Notice&)> fallback,
                                 std::function<void(const std::string&)> open, QObject* parent)
    : QObject(parent),
      app_name_(std::move(app_name)),
      fallback_(std::move(fallback)),
      open_(std::move(open)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a bus no signal is connected and no watcher made; Send then takes the fallback.
  if (!bus.isConnected()) return;
  // The signals of whichever process owns the service's name now, or owns it later.
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this,
              SLOT(OnActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this,
              SLOT(OnNotificationClosed(uint, uint)));
  service_watcher_ =
      new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(service_watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this] { ServiceChanged(); });
}

void DesktopNotifier::Send(const Notice& notice) {
  if (!QDBusConnection::sessionBus().isConnected()) {
    fallback_(notice);
    return;
  }
  const bool known =
      capabilities_ == Capabilities::kActions || capabilities_ == Capabilities::kNoActions;
  // A notice without an action needs no capabilities, yet it still queues behind waiting ones, so
  // notices go out in the order sent.
  if (waiting_.empty() && (known || !notice.action)) {
    Deliver(notice);
    return;
  }
  // Sent once the service said whether it shows actions, after those that wait already.
  waiting_.push_back(notice);
  // While the state is kAsking, the answer under way empties the whole queue, so no second call is
  // made.
  if (capabilities_ == Capabilities::kUnknown) AskCapabilities();
}

void DesktopNotifier::AskCapabilities() {
  capabilities_ = Capabilities::kAsking;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(call, kAnswerTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation = service_generation_](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            // The queue stays as it is here: the state was still kAsking when the owner changed,
            // so ServiceChanged has asked again, and that answer delivers it.
            if (generation != service_generation_) return;  // asked again of the new one
            QDBusPendingReply<QStringList> reply = *answered;
            if (reply.isError()) {
              // No service answered: the notices go to it all the same, and so to the
              // fallback; the next one asks again.
              capabilities_ = Capabilities::kUnknown;
            } else {
              capabilities_ = reply.value().contains("actions") ? Capabilities::kActions
                                                                : Capabilities::kNoActions;
            }
            std::vector<Notice> waiting;
            waiting.swap(waiting_);
            for (const Notice& notice : waiting) Deliver(notice);
          });
}

void DesktopNotifier::ServiceChanged() {
  // Another server, or none: what the old one showed and could do is gone with it.
  ++service_generation_;
  // Ids belong to the server that gave them: a new one may count from 1 again, and an old entry
  // for 1 would open the wrong path.
  action_paths_.clear();
  // Read before the reset below, which would hide that notices are waiting for an answer.
  const bool was_asking = capabilities_ == Capabilities::kAsking;
  capabilities_ = Capabilities::kUnknown;
  if (was_asking) AskCapabilities();
}

void DesktopNotifier::Deliver(const Notice& notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString text = FromUtf8Path(notice.text);
  QStringList actions;
  const bool with_action = notice.action && capabilities_ == Capabilities::kActions;
  if (with_action) {
    const QString label = QString::fromUtf8(notice.action->label);
    // The list alternates key and label, so two actions make four strings; both keys lead to the
    // same path.
    actions << kDefaultAction << label << kOpenAction << label;
  }
  QVariantMap hints;
  const bool failure = notice.severity == Notice::Severity::kFailure;
  // The service expects this hint as a byte, hence the explicit uchar. A warning goes out with
  // normal urgency, like an info.
  hints.insert("urgency", QVariant::fromValue<uchar>(failure ? kCriticalUrgency : kNormalUrgency));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
  call << app_name_ << 0u << QString("vrk-auto-backup") << app_name_ << text << actions << hints
       << kServerDefaultExpiry;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs), this);
  // The answer comes after Deliver has returned, when the caller's notice may be gone, so the
  // lambda keeps its own copy for the fallback and the path.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, notice, with_action,
           generation = service_generation_](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            QDBusPendingReply<uint> reply = *answered;
            if (reply.isError()) {
              fallback_(notice);
              return;
            }
            // An id given by a service replaced in the meantime is not stored, as ServiceChanged
            // has already cleared the map.
            if (with_action && generation == service_generation_)
              action_paths_[reply.value()] = notice.action->path;
          });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& key) {
  if (key != kDefaultAction && key != kOpenAction) return;
  auto found = action_paths_.find(id);
  // Another program's notification, or one of a service replaced since.
  if (found == action_paths_.end()) return;
  // A copy, so the path outlives its map entry should that be erased while open_ runs. The entry
  // itself stays until the notification closes.
  const std::string path = found->second;
  open_(path);
}

void DesktopNotifier::OnNotificationClosed(uint id, uint /*reason*/) {
  // The signal also reports other programs' notifications; erasing an id that is not in the map
  // does nothing.
  action_paths_.erase(id);
}
