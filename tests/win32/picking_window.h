// The real Win32 main window as the window tests drive it, and the wait for its jobs.
#ifndef VRK_TESTS_WIN32_PICKING_WINDOW_H_
#define VRK_TESTS_WIN32_PICKING_WINDOW_H_

#include <string>

#include "app/win32/main_window.h"

// The real window with a folder picker that answers at once instead of showing a dialog.
class PickingWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  std::string BrowseForFolder(const std::string&) override { return picked; }
  // Ending the test process would end the tests: the request is noted instead.
  void EndProgram() override { ++ended; }
  std::string picked;
  int ended = 0;
};

// Dispatches the window's messages until every job the form started has reported and been
// handled, as the program's message loop does; false when they have not within a minute.
inline bool SettleJobs(MainWindow& window) {
  const ULONGLONG deadline = GetTickCount64() + 60000;
  for (;;) {
    window.DispatchWaiting();
    if (window.form().JobsInFlight() == 0 || GetTickCount64() > deadline) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return window.form().JobsInFlight() == 0;
}

#endif  // VRK_TESTS_WIN32_PICKING_WINDOW_H_
