#pragma once

// windows.h without its Yield macro, before any header that names the form's yield.
#include "platform/win32_text.h"

#include <shellapi.h>

#include <array>
#include <string>

#include "app/backup_status.h"
#include "app/frm_main.h"

// The program's icon in the notification area: its tooltip and look follow the form's backup
// status, a left click brings the window to the front and a right click opens its menu.
// The menu's commands reach the window as WM_COMMAND and come back through HandleMessage.
class TrayIcon {
 public:
  // The message the shell sends the window about the icon.
  static constexpr UINT kCallbackMessage = WM_APP + 1;
  // The menu's command ids, apart from the window's control ids.
  enum Command : UINT {
    kShowWindow = 0x7101,
    kRunNow,
    kOpenBackupFolder,
    kOpenErrorLog,
    kCatchUpAtStart,
    kStartAtLogin,
    kExit,
  };

  TrayIcon(FrmMain& form, FileSystem& fs, Clock& clock, std::string error_log);
  ~TrayIcon();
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
  // The balloon notification with this text; a warning one for failures.
  void Notify(const std::string& text, bool warning);
  // Whether the status now shows the warning look, as after a failed run.
  bool StatusWarns() const;
  // Handles the icon's callback, the shell's restart and the menu's commands; false for any
  // other message.
  bool HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // The menu as it is when opened now: items enabled and checked from the form. The caller
  // destroys it.
  HMENU MakeMenu() const;
  // What was last sent to the shell.
  const NOTIFYICONDATAW& last() const { return last_; }
  // What was last sent for a balloon notification.
  const NOTIFYICONDATAW& last_balloon() const { return last_balloon_; }
  HICON LookIcon(IconLook look) const { return looks_[static_cast<size_t>(look)]; }

 private:
  bool Send(DWORD message, const NOTIFYICONDATAW& data);
  bool AddToShell();
  void ShowWindow() const;
  void ShowMenu(POINT at) const;
  void RunCommand(UINT id);

  FrmMain& form_;
  FileSystem& fs_;
  Clock& clock_;
  std::string error_log_;
  const UINT taskbar_created_;
  NOTIFYICONDATAW data_{};  // the icon as the shell should show it
  NOTIFYICONDATAW last_{};
  NOTIFYICONDATAW last_balloon_{};
  std::array<HICON, 3> looks_{};
  bool added_ = false;
  bool version_4_ = false;
};
