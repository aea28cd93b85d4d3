#pragma once

#include "platform/win32_text.h"

#include <string>
#include <vector>

#include "app/frm_restore.h"

inline constexpr wchar_t kRestoreWindowClassName[] = L"VrkAutoBackupFrmRestore";

// The restore window on plain Win32 controls: a report-view list of the backups, the status and
// two buttons, walked from restore_layout's table, in the main window's font and DPI. It only
// maps, as the main window does: the controls onto FrmRestore, the confirmation onto a message
// box. Owned by the main window, it is made once and hidden on Close.
class RestoreWindow : public RestoreHost {
 public:
  RestoreWindow(FrmMain& form, FileSystem& fs, Clock& clock);
  ~RestoreWindow() override;
  RestoreWindow(const RestoreWindow&) = delete;
  RestoreWindow& operator=(const RestoreWindow&) = delete;

  // Makes the window the first time, owned by owner, whose font and DPI it takes; shows it in
  // front and has its list read anew. False when the window cannot be made.
  bool Open(HWND owner, HINSTANCE instance, HFONT font, UINT dpi);
  // Takes the owner's new font and DPI, when the owner has moved to a screen of another DPI,
  // if the window is made: the owner deletes its old font next, which no control may keep.
  void FollowOwner(HFONT font, UINT dpi);
  // Tab, Return, Enter and Escape for the window, as a dialog takes them; whether msg was its.
  bool HandleDialogMessage(MSG& msg);

  FrmRestore& form() { return form_; }
  HWND window() const { return window_; }
  // The control of this name in the restore layout table.
  HWND Control(std::string_view name) const;

  // RestoreHost
  bool Confirm(const std::string& question) override;
  void Refresh() override;
  void Hide() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  bool Create(HWND owner, HINSTANCE instance);
  void ApplyLook(HFONT font, UINT dpi);
  void TakeSelection();
  int Px(int twips) const;

  FrmRestore form_;
  HWND window_ = nullptr;
  HBRUSH background_brush_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  std::vector<FrmRestore::Row> shown_rows_;
  bool refreshing_ = false;  // the list's own notices of a change made here are not the user's
};
