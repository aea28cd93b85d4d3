/*
 * Each text becomes one asynchronous Notify call on the session bus, and a watcher per call hands
 * the same text to the fallback if the reply is an error.
 */
#include "app/qt/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// A service that stays silent this long counts as failed, so the fallback runs about five seconds
// late.
constexpr int kAnswerTimeoutMs = 5000;
constexpr int kServerDefaultExpiry = -1;

}  // namespace

DesktopNotifier::DesktopNotifier(QString app_name, std::function<void(const QString&)> fallback,
                                 QObject* parent)
    : QObject(parent), app_name_(std::move(app_name)), fallback_(std::move(fallback)) {}

void DesktopNotifier::Send(const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Here the fallback runs before Send returns; after a failed call it runs later, from the
    // event loop.
    fallback_(text);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
  call << app_name_ << 0u << QString("vrk-auto-backup") << app_name_ << text << QStringList()
       << QVariantMap() << kServerDefaultExpiry;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, text](QDBusPendingCallWatcher* answered) {
            if (answered->isError()) fallback_(text);
            // Deleted later because the watcher is still emitting this signal.
            answered->deleteLater();
          });
}
