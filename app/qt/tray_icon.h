#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/frm_main.h"
#include "app/tray_menu.h"

class QAction;

// The program's icon in the notification area: the state of the backups in its tooltip and
// look, and a menu of the things a user reaches for without opening the window. It only maps
// onto FrmMain and the menu's model, as the window does.
class TrayIcon : public QObject, private tray_menu::Desktop {
 public:
  // error_log is the path of the program's error log; show_window brings the window to the
  // front, restored; show_restore opens the restore window; notify shows a notification of its
  // own (a failure of the menu's choices).
  TrayIcon(FrmMain& form, FileSystem& fs, Clock& clock, std::string error_log,
           const QIcon& program_icon, std::function<void()> show_window,
           std::function<void()> show_restore, std::function<void(const Notice&)> notify,
           QObject* parent);

  // Shows the icon as soon as the desktop has a notification area: now, or when one appears
  // later, as a panel started after the program at login does.
  void Start();
  // Puts the icon into the notification area that is there now.
  void Appear();
  // Takes the tooltip and look from the form's status.
  void Refresh();
  // A balloon from the icon, for notifications where the desktop has no notification service:
  // a failure with the critical icon; a click on it opens the notice's action path. Before the
  // icon appears, the latest one waits for it.
  void ShowMessage(const QString& title, const Notice& notice);
  // Opens a file or folder as the desktop does for a double click.
  void Open(const std::string& path) override;

  // Updates the menu's enabled and checked states from the form, as before it opens.
  void UpdateMenu();

  // The icon in the notification area; nullptr until one appeared.
  QSystemTrayIcon* icon() { return icon_.get(); }
  const QString& tooltip() const { return tooltip_; }
  const QIcon& shown_icon() const { return LookIcon(shown_look_); }
  QMenu* menu() const { return menu_.get(); }
  // The icon the tray shows for this look: the program's icon with the look's mark on it.
  const QIcon& LookIcon(IconLook look) const;

 private:
  void BuildMenu();
  tray_menu::Context MenuContext();
  void ShowWindow() override;
  void ShowRestoreWindow() override;
  bool StartsAtLogin() override;
  std::optional<Failure> SetStartAtLogin(bool on) override;
  static QIcon Marked(const QIcon& program_icon, IconLook look);

  FrmMain& form_;
  FileSystem& fs_;
  Clock& clock_;
  std::string error_log_;
  std::function<void()> show_window_;
  std::function<void()> show_restore_;
  std::function<void(const Notice&)> notify_;
  QIcon looks_[3];
  // The icon shows the menu but does not own it; it goes first.
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QString tooltip_;
  QTimer area_poll_;  // looks for a notification area until the icon appears
  struct Message {
    QString title;
    Notice notice;
  };
  std::optional<Message> waiting_message_;
  // What a click on the balloon shown last opens; nothing for a balloon without an action.
  std::optional<std::string> balloon_opens_;
  // The menu's actions, row by row of the model's items.
  std::array<QAction*, std::size(tray_menu::kItems)> actions_{};
  IconLook shown_look_ = IconLook::kNormal;
  // What the menu's states were last taken from, of what the form's jobs change.
  bool menu_busy_ = false;
  bool menu_root_seen_ = false;
};
