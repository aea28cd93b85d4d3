#include "platform/win32_text.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/start_warnings.h"
#include "app/win32/main_window.h"
#include "app/win32/single_instance.h"
#include "platform/environment.h"
#include "platform/path.h"

namespace {

// Writes text where the user who started the program will see it. A program of the window
// subsystem gets standard handles only when they were redirected (to a file or a pipe): those
// get the UTF-8 bytes. Started from a console it has none, and writes into the console of
// the program that started it; with no console at all, or a handle that cannot be written,
// the text is shown in a message box. False when the text could not be shown at all.
bool Show(DWORD standard_handle, const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  HANDLE handle = GetStdHandle(standard_handle);
  DWORD written = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      WriteFile(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) &&
      written == lines.size())
    return true;
  const std::wstring wide = ToWide(lines);
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    bool shown =
        console != INVALID_HANDLE_VALUE &&
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (shown) return true;
  }
  return MessageBoxW(nullptr, wide.c_str(), L"VRK Auto Backup",
                     MB_OK | (standard_handle == STD_ERROR_HANDLE ? MB_ICONERROR
                                                                  : MB_ICONINFORMATION)) != 0;
}

// --help and --version, answered before anything looks for a running program.
std::optional<int> AnswerCommandLine() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::nullopt;
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(ToUtf8(wide[i], lstrlenW(wide[i])));
  std::string name = count > 0 ? BaseName(ToUtf8(wide[0], lstrlenW(wide[0]))) : "";
  LocalFree(wide);
  CommandLineAction action = ReadCommandLine(arguments, name.empty() ? "VRK_Auto_Backup" : name);
  if (action.kind == CommandLineAction::Kind::kStart) return std::nullopt;
  bool shown =
      Show(action.kind == CommandLineAction::Kind::kPrint ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
           action.text);
  // Help or version that could not be shown is a failure; a refusal keeps its own code.
  return !shown && action.exit_code == 0 ? 1 : action.exit_code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  if (std::optional<int> answered = AnswerCommandLine()) return *answered;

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
  std::vector<Failure> warnings;
  if (!single.TakeFirst()) {
    if (single.ShowRunning()) return 0;
    // Held, but no window of this session answers: another user's program, or another
    // session's, holds the lock. This start runs beside it, and says so: a night's backup is
    // never left to a program this user cannot see.
    warnings.push_back(ProgramFailure(
        "Lock file", {single.lock_path()}, SystemError::kBusy,
        "another user's program holds it, or another session's; this one runs as well",
        "a night's backup may be made twice"));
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
  TellAtStart(window.form(), clock, files, std::move(warnings));
  return window.Run();
}
