// Asks Windows (here Wine) what a script outside the program cannot see from the X side:
//   window_probe foreground  prints the program file of the foreground window's process and
//                            whether that window is minimized: "PATH<TAB>minimized|normal"
//   window_probe tooltip     prints the text of each visible tooltip, one a line
//   window_probe enabled ID  prints "enabled" or "disabled" for the control of this id in the
//                            first visible top-level window that has one
//   window_probe text ID     prints the text of the control of this id in the first visible
//                            top-level window that has one
//   window_probe command CLASS ID  posts WM_COMMAND with this id to the window of this class,
//                            as the icon's menu does when one of its items is chosen
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintUtf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

int PrintForeground() {
  HWND window = GetForegroundWindow();
  if (!window) return 1;
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return 1;
  std::vector<wchar_t> path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  BOOL named = QueryFullProcessImageNameW(process, 0, path.data(), &length);
  CloseHandle(process);
  if (!named) return 1;
  PrintUtf8(std::wstring(path.data(), length));
  std::printf("\t%s\n", IsIconic(window) ? "minimized" : "normal");
  return 0;
}

BOOL CALLBACK PrintTooltip(HWND window, LPARAM) {
  wchar_t class_name[64] = L"";
  GetClassNameW(window, class_name, 64);
  if (lstrcmpiW(class_name, L"tooltips_class32") != 0 || !IsWindowVisible(window)) return TRUE;
  // WM_GETTEXT is carried between processes; a tooltip answers it with the tip it shows.
  std::vector<wchar_t> text(4096, L'\0');
  SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  PrintUtf8(text.data());
  std::printf("\n");
  return TRUE;
}

BOOL CALLBACK PrintControlText(HWND window, LPARAM id) {
  HWND control = GetDlgItem(window, static_cast<int>(id));
  if (!control || !IsWindowVisible(window)) return TRUE;
  std::vector<wchar_t> text(4096, L'\0');
  SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  PrintUtf8(text.data());
  std::printf("\n");
  return FALSE;
}

BOOL CALLBACK PrintControlState(HWND window, LPARAM id) {
  HWND control = GetDlgItem(window, static_cast<int>(id));
  if (!control || !IsWindowVisible(window)) return TRUE;
  std::printf("%s\n", IsWindowEnabled(control) ? "enabled" : "disabled");
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"foreground") return PrintForeground();
  if (command == L"tooltip") return EnumWindows(PrintTooltip, 0) ? 0 : 1;
  // EnumWindows reports FALSE once the callback stopped it: the control was found.
  if (command == L"enabled" && argc > 2)
    return EnumWindows(PrintControlState, _wtoi(argv[2])) ? 1 : 0;
  if (command == L"text" && argc > 2) return EnumWindows(PrintControlText, _wtoi(argv[2])) ? 1 : 0;
  if (command == L"command" && argc > 3) {
    HWND window = FindWindowW(argv[2], nullptr);
    if (!window) return 1;
    return PostMessageW(window, WM_COMMAND, MAKEWPARAM(wcstoul(argv[3], nullptr, 0), 0), 0) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: window_probe foreground|tooltip|enabled ID|text ID|command CLASS ID\n");
  return 2;
}
