#include "platform/win32_text.h"

#include <commctrl.h>
#include <objbase.h>

#include "app/win32/main_window.h"
#include "app/win32/single_instance.h"
#include "platform/environment.h"
#include "platform/path.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The folder picker is a shell dialog: it needs COM in a single-threaded apartment. First,
  // since the shell may be asked where the user's folder is.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  // The settings decide which program this is: a second scheduler for them would make every
  // backup twice. A later start shows the first window. The lock lies beside the settings,
  // whose folder may be the user's own, not made yet.
  ProgramFiles files =
      ProgramFiles::Decide(RealFileSystem(), ProcessEnvironment(), ProgramFolder());
  CatchFailure([&] { files.MakeFolder(RealFileSystem()); });
  SingleInstance single(files.folder());
  if (!single.TakeFirst()) {
    single.ShowRunning();
    return 0;
  }

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);

  SystemClock clock;
  MainWindow window(RealFileSystem(), clock, files);
  if (!window.Start(instance)) {
    // The only message box of the program: without a window there is nothing else to show,
    // and the program ends.
    MessageBoxW(nullptr, L"The main window could not be created.", L"VRK Auto Backup",
                MB_ICONERROR | MB_OK);
    return 1;
  }
  single.MarkWindow(window.window());
  return window.Run();
}
