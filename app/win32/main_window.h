#pragma once

#include <windows.h>
// winbase.h defines Yield() away as an old no-op; FormHost needs the name.
#undef Yield

#include <string>
#include <string_view>

#include "app/frm_main.h"

// Every control's id, under the control's name, in the order of layout::kControls. Tests
// and tools find a control with GetDlgItem(window, ControlIdOf(name)).
struct ControlId {
  const char* name;
  int id;
};

inline constexpr ControlId kControlIds[] = {
    {"Label1", 101}, {"Label4", 102},   {"Text2", 103},  {"Command1", 104}, {"Label3", 105},
    {"Text1", 106},  {"Command4", 107}, {"Label2", 108}, {"Command2", 109},
};

// The id of the named control; 0 for a name not in the table.
int ControlIdOf(std::string_view name);

inline constexpr UINT_PTR kTimer1Id = 1;  // the nightly trigger
inline constexpr UINT_PTR kTimer2Id = 2;  // the clock
inline constexpr UINT kTimerIntervalMs = 1000;

inline constexpr wchar_t kWindowClassName[] = L"VrkAutoBackupFrmMain";

// The main window on plain Win32 controls. It only maps: controls and timers onto FrmMain,
// and the message loop, folder picker and process end onto FormHost. FrmMain decides.
class MainWindow : public FormHost {
 public:
  MainWindow(FileSystem& fs, Clock& clock, const std::string& program_folder);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and its controls, runs the form's load handler, starts the clock and
  // shows the window centred on the work area, minimized. False when the window cannot be made.
  bool Start(HINSTANCE instance);
  // Dispatches messages until WM_QUIT and returns its exit code.
  int Run();

  FrmMain& form() { return form_; }
  HWND window() const { return window_; }
  HWND Control(std::string_view name) const;
  bool Timer1Running() const { return timer1_running_; }

  // FormHost
  void Yield() override;
  std::string BrowseForFolder(const std::string& title) override;
  void EndProgram() override;
  void Refresh() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Dispatch(MSG& msg);

  void CreateControls(HINSTANCE instance);
  void AddBrowseTooltip(HWND button);
  // Font, control rectangles and client size for the window's DPI; keeps the top-left corner.
  void ApplyDpi(UINT dpi, POINT top_left);
  // The clock label takes the width of its text and keeps its designed right edge.
  void FitClockLabel();
  void CentreOnWorkArea();
  void FocusControl();
  void DrawBrowseButton(const DRAWITEMSTRUCT& item);
  void SyncTimer1();
  int Px(int twips) const;

  FrmMain form_;
  HWND window_ = nullptr;
  HWND tooltip_ = nullptr;
  HWND focused_control_ = nullptr;  // the control to give the focus back to on activation
  HFONT font_ = nullptr;
  HBRUSH background_brush_;
  HBRUSH browse_face_brush_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  bool timer1_running_ = false;
};
