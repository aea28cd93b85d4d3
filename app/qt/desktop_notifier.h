#pragma once

#include <QObject>
#include <QString>
#include <functional>

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications on D-Bus). Where there is no session bus, or no service
// answers, the text goes to the fallback instead.
class DesktopNotifier : public QObject {
 public:
  DesktopNotifier(QString app_name, std::function<void(const QString&)> fallback, QObject* parent);

  // Sends the notification without waiting for the service: its answer, or its failure to
  // answer, arrives through the event loop.
  void Send(const QString& text);

 private:
  QString app_name_;
  std::function<void(const QString&)> fallback_;
};
