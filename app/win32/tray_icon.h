#pragma once

#include "platform/win32_text.h"

#include <shellapi.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/backup_status.h"
#include "app/frm_main.h"
#include "app/notice.h"
#include "app/tray_menu.h"
#include "backup/worker.h"

// The program's icon in the notification area: its tooltip and look follow the form's backup
// status, a left click brings the window to the front and a right click opens its menu.
// The menu's commands reach the window as WM_COMMAND, with the ids of the menu's model, and
// come back through HandleMessage.
class TrayIcon : private tray_menu::Desktop {
 public:
  // The message the shell sends the window about the icon.
  static constexpr UINT kCallbackMessage = WM_APP + 1;

  // show_restore opens the restore window.
  TrayIcon(FrmMain& form, FileSystem& fs, Clock& clock, std::string error_log,
           std::function<void()> show_restore);
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Draws the looks from the program icon and adds the icon for window; whether the shell
  // took it.
  bool Add(HWND window, HINSTANCE instance);
  // Takes the icon out of the notification area; nothing when it is not there.
  void Remove();
  bool added() const { return added_; }

  // Shows the status's tooltip and look, telling the shell only of a change.
  void Refresh();
  // The balloon notification of this notice: an error balloon for a failure. A click on it
  // opens the notice's action path, if that is still the file or folder it was.
  void Notify(const Notice& notice);
  // Handles the icon's callback, the shell's restart and the menu's commands; false for any
  // other message.
  bool HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // The menu as it is when opened now: items enabled and checked from the form. The caller
  // destroys it.
  HMENU MakeMenu();
  // What was last sent to the shell.
  const NOTIFYICONDATAW& last() const { return last_; }
  // What was last sent for a balloon notification.
  const NOTIFYICONDATAW& last_balloon() const { return last_balloon_; }
  HICON LookIcon(IconLook look) const { return looks_[static_cast<size_t>(look)]; }
  // What a click on the balloon shown last opens; nothing once it is gone, or when it has none.
  const std::optional<Notice::Action>& balloon_action() const { return balloon_action_; }
  // Whether the action's path is still what the notice said: a file for a file, a folder for a
  // folder (a link counts, as the shell follows it). Looks at the disk.
  static bool StillThere(FileSystem& fs, const Notice::Action& action);

 private:
  bool Send(DWORD message, const NOTIFYICONDATAW& data);
  bool AddToShell();
  void ShowMenu(POINT at);
  // Opens the balloon's path on a thread of its own: the path may be on a drive that hangs.
  void OpenBalloonAction();
  tray_menu::Context MenuContext();
  void ShowWindow() override;
  void ShowRestoreWindow() override;
  void Open(const std::string& path) override;
  bool StartsAtLogin() override;
  std::optional<Failure> SetStartAtLogin(bool on) override;

  FrmMain& form_;
  FileSystem& fs_;
  Clock& clock_;
  std::string error_log_;
  std::function<void()> show_restore_;
  const UINT taskbar_created_;
  NOTIFYICONDATAW data_{};  // the icon as the shell should show it
  NOTIFYICONDATAW last_{};
  NOTIFYICONDATAW last_balloon_{};
  std::array<HICON, 3> looks_{};
  bool added_ = false;
  bool version_4_ = false;
  std::optional<Notice::Action> balloon_action_;
  Worker opener_;  // last: its thread uses the members above
};
