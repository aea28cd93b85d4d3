#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/notice.h"

class QDBusServiceWatcher;

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications on D-Bus). Where there is no session bus, or no service
// answers, the notice goes to the fallback instead.
//
// A failure is sent with critical urgency. A notice's action becomes a button (and the click on
// the notification) only where the service says it shows actions; which it does is asked once,
// without waiting, and asked again when the service is replaced, as after a restart.
class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  // open shows a notice's action path, as the desktop opens a file or folder.
  DesktopNotifier(QString app_name, std::function<void(const Notice&)> fallback,
                  std::function<void(const std::string&)> open, QObject* parent);

  // Sends the notification without waiting for the service: its answer, or its failure to
  // answer, arrives through the event loop.
  void Send(const Notice& notice);

  // Whether the service is known to show actions; false while that is not known.
  bool ServiceShowsActions() const { return capabilities_ == Capabilities::kActions; }

 private slots:
  void OnActionInvoked(uint id, const QString& key);
  void OnNotificationClosed(uint id, uint reason);

 private:
  enum class Capabilities { kUnknown, kAsking, kNoActions, kActions };
  void AskCapabilities();
  void Deliver(const Notice& notice);
  void ServiceChanged();

  QString app_name_;
  std::function<void(const Notice&)> fallback_;
  std::function<void(const std::string&)> open_;
  QDBusServiceWatcher* service_watcher_ = nullptr;
  Capabilities capabilities_ = Capabilities::kUnknown;
  // Counts the services seen, so that an answer of one replaced since is not taken.
  unsigned service_generation_ = 0;
  std::vector<Notice> waiting_;  // sent while the capabilities were asked for
  // The path each shown notification with an action opens, by the service's id for it.
  std::map<uint, std::string> action_paths_;
};
