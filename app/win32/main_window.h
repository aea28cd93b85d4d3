#pragma once

#include "platform/win32_text.h"

#include <map>
#include <string>
#include <string_view>

#include "app/frm_main.h"
#include "app/win32/restore_window.h"
#include "app/win32/tray_icon.h"

inline constexpr UINT_PTR kTimer1Id = 1;  // the nightly trigger
inline constexpr UINT_PTR kTimer2Id = 2;  // the clock
inline constexpr UINT kTimerIntervalMs = 1000;
// Posted by the form's other threads: the form has events to handle.
inline constexpr UINT kWakeMessage = WM_APP + 2;

inline constexpr wchar_t kWindowClassName[] = L"VrkAutoBackupFrmMain";

// The main window on plain Win32 controls. It only maps: controls and timers onto FrmMain,
// and the message loop, folder picker and process end onto FormHost. FrmMain decides.
class MainWindow : public FormHost {
 public:
  MainWindow(FileSystem& fs, Clock& clock, const ProgramFiles& files);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and its controls, runs the form's load handler, starts the clock and
  // shows the window centred on the work area, minimized. False when the window cannot be made.
  bool Start(HINSTANCE instance);
  // Dispatches messages until WM_QUIT and returns its exit code.
  int Run();
  // Dispatches the messages waiting now, as Run does, and returns: for tests that drive the
  // window without its loop.
  void DispatchWaiting();

  FrmMain& form() { return form_; }
  HWND window() const { return window_; }
  // The control of this name in the layout table; tests and tools find controls by their ids.
  HWND Control(std::string_view name) const;
  bool Timer1Running() const { return timer1_running_; }
  HWND tooltip() const { return tooltip_; }
  // The DPI the window and its controls are laid out for.
  UINT dpi() const { return dpi_; }
  TrayIcon& tray() { return tray_; }
  // Opens the restore window, made the first time and kept until the program ends: the jobs
  // of its restores report to it.
  void ShowRestore();
  RestoreWindow& restore_window() { return restore_; }

  // FormHost
  std::string BrowseForFolder(const std::string& title) override;
  void EndProgram() override;
  void Refresh() override;
  void Notify(const Notice& notice) override;
  void Wake() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Dispatch(MSG& msg);

  void CreateControls(HINSTANCE instance);
  // A control's tooltip: a tool over its rectangle, moved with it and given its text (its own
  // text in full, or the form's tooltip for it) whenever that changes.
  static bool HasTooltip(const layout::Control& design) {
    return design.tooltip_is_text || layout::IsClickable(design.role);
  }
  void AddTooltip(const layout::Control& design);
  void PlaceTooltip(const layout::Control& design);
  void SetTooltip(const layout::Control& design, const std::string& tip);
  void SetEnabled(HWND control, bool enabled);
  // Fonts, control rectangles and client size for the window's DPI; keeps the top-left corner.
  void ApplyDpi(UINT dpi, POINT top_left);
  // Each control's rectangle and the client size, every text fitting its control in the font
  // it is drawn in (app/fitted_layout.h); keeps the window's top-left corner.
  void Relayout(POINT top_left);
  // The window's font where it has a glyph for every character of the control's text, else
  // the same size in a face that has them all, so that a folder named in another script
  // shows its name rather than boxes.
  void ChooseFont(const layout::Control& design);
  // A font of the window's size that has every character of text; nullptr if none has.
  HFONT FallbackFontFor(const std::wstring& text);
  // What a screen reader calls each control whose text does not say what it is.
  void NameForScreenReaders(const layout::Control& design);
  void CentreOnWorkArea();
  void FocusControl();
  void DrawBrowseButton(const DRAWITEMSTRUCT& item);
  void SyncTimer1();

  FrmMain form_;
  RestoreWindow restore_;
  HINSTANCE instance_ = nullptr;
  HWND window_ = nullptr;
  HWND tooltip_ = nullptr;
  HWND focused_control_ = nullptr;  // the control to give the focus back to on activation
  HFONT font_ = nullptr;
  // Faces found for characters the window's font lacks, in its size, by face.
  std::map<std::wstring, HFONT> fallback_fonts_;
  HBRUSH background_brush_;
  HBRUSH browse_face_brush_;
  HBRUSH box_face_brush_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  bool timer1_running_ = false;
  std::map<int, std::string> shown_tooltips_;  // by control id
  HWND greyed_with_focus_ = nullptr;           // the button greyed while it had the focus
  HWND focus_while_greyed_ = nullptr;          // where the focus went from it
  TrayIcon tray_;
};
