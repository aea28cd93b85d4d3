// The real Win32 window in this process, with the system's own dialog manager and tooltip
// control answering: keys posted to the focused control go through the window's message loop.
#include <gtest/gtest.h>

#include "platform/win32_text.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/backup_status.h"
#include "app/layout.h"
#include "app/restore_layout.h"
#include "app/tray_menu.h"
#include "app/win32/main_window.h"
#include "backup/copy_digest.h"
#include "click_effects.h"
#include "engine_fixture.h"
#include "picking_window.h"
#include "platform/autostart.h"
#include "platform/path.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;

namespace {

using tray_menu::Command;

class Win32MainWindowTest : public FolderTest {
 protected:
  Win32MainWindowTest() : window_(faulty_, clock_, program_) {}

  void SetUp() override {
    ASSERT_TRUE(window_.Start(GetModuleHandleW(nullptr)));
    // Keys reach the controls of the active window only, and a minimized one has no focus.
    ShowWindow(window_.window(), SW_RESTORE);
    SetForegroundWindow(window_.window());
    Settle();
  }

  std::string TextOf(const char* name) {
    HWND control = window_.Control(name);
    std::vector<wchar_t> text(4096, L'\0');
    GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    return ToUtf8(text.data());
  }

  // What the tooltip control holds for the control of this name.
  std::string TooltipOf(const char* name) {
    const layout::Control* design = nullptr;
    for (const layout::Control& control : layout::kControls)
      if (std::string(control.name) == name) design = &control;
    if (!design) return "<no control " + std::string(name) + ">";
    std::vector<wchar_t> text(4096, L'\0');
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_.window();
    tool.uId = static_cast<UINT_PTR>(design->id);
    tool.lpszText = text.data();
    SendMessageW(window_.tooltip(), TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    return ToUtf8(text.data());
  }

  // Puts the focus on the control (the window itself for nullptr), then posts a key press and
  // release to whatever holds the focus, and lets the message loop handle them.
  void Press(const char* focus, WPARAM key) {
    SetFocus(focus ? window_.Control(focus) : window_.window());
    HWND target = GetFocus();
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    Settle();
  }

  void Settle() { EXPECT_TRUE(SettleJobs(window_)) << "the jobs never reported"; }

  PickingWindow window_;
};

TEST_F(Win32MainWindowTest, ReturnPressesRunNowWhereverTheFocusIs) {
  const std::string chosen = dir_.MakeFolder("chosen");
  window_.picked = chosen;
  struct Case {
    const char* focus;  // nullptr: the window itself
    WPARAM key;
    layout::Role pressed;
  };
  const Case cases[] = {
      {"Command1", VK_RETURN, layout::Role::kRunNow},
      {"Command4", VK_RETURN, layout::Role::kRunNow},
      {"Command2", VK_RETURN, layout::Role::kRunNow},
      {nullptr, VK_RETURN, layout::Role::kRunNow},
      {"Command1", VK_SPACE, layout::Role::kBrowseDatabase},
      {"Command4", VK_SPACE, layout::Role::kBrowseBackup},
  };
  for (const Case& press : cases) {
    fs::remove_all(root_);
    fs::create_directory(root_);
    dir_.Write("program/settings.ini", SettingsText(root_, database_folder_));
    window_.form().Load();
    Press(press.focus, press.key);
    ClickEffect seen{TextOf("Text2") == chosen, TextOf("Text1") == chosen, !fs::is_empty(root_)};
    EXPECT_EQ(seen, ExpectedEffectOf(press.pressed))
        << (press.focus ? press.focus : "the window") << ", key " << press.key;
  }
  LONG style = GetWindowLongW(window_.Control("Command2"), GWL_STYLE);
  EXPECT_EQ(style & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "drawn as the default button";
}

TEST_F(Win32MainWindowTest, EachBoxHasItsWholeFolderAsItsTooltip) {
  EXPECT_EQ(TooltipOf("Text1"), root_);
  EXPECT_EQ(TooltipOf("Text2"), database_folder_);
  const std::string long_name(120, 'n');
  for (const char* button : {"Command1", "Command4"}) {
    const char* box = std::string(button) == "Command1" ? "Text2" : "Text1";
    for (const std::string& name : {"first choice " + long_name, "second " + long_name + " end"}) {
      window_.picked = dir_.MakeFolder(name);
      SendMessageW(window_.Control(button), BM_CLICK, 0, 0);
      Settle();
      ASSERT_EQ(TextOf(box), window_.picked) << button;
      EXPECT_EQ(TooltipOf(box), window_.picked) << button;
    }
  }
}

// A tool of the window's tooltip control, found by its window and id, with its text.
struct Tool {
  bool found = false;
  UINT flags = 0;
  std::string text;
};

Tool ToolOf(HWND tooltip, HWND window, UINT_PTR id) {
  std::vector<wchar_t> text(4096, L'\0');
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = window;
  tool.uId = id;
  if (!SendMessageW(tooltip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool))) return {};
  tool.lpszText = text.data();
  SendMessageW(tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
  return {true, tool.uFlags, ToUtf8(text.data())};
}

// An enabled button takes its own mouse messages, which never reach a tool on the window: each
// "..." button has a tool of its own, the tooltip control finds it under a point of the
// button, and it says "Browse".
TEST_F(Win32MainWindowTest, EachBrowseButtonHasATooltipToolOfItsOwn) {
  const int count = static_cast<int>(SendMessageW(window_.tooltip(), TTM_GETTOOLCOUNT, 0, 0));
  for (const char* name : {"Command1", "Command4"}) {
    SCOPED_TRACE(name);
    HWND button = window_.Control(name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(IsWindowEnabled(button));
    // Among all the tools, by enumeration: one names the button itself.
    int own = 0;
    for (int i = 0; i < count; ++i) {
      TOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      if (!SendMessageW(window_.tooltip(), TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                        reinterpret_cast<LPARAM>(&tool)))
        continue;
      own += (tool.uFlags & TTF_IDISHWND) && tool.uId == reinterpret_cast<UINT_PTR>(button);
    }
    EXPECT_EQ(own, 1);
    const Tool tool =
        ToolOf(window_.tooltip(), window_.window(), reinterpret_cast<UINT_PTR>(button));
    ASSERT_TRUE(tool.found);
    EXPECT_TRUE(tool.flags & TTF_SUBCLASS) << "the tooltip watches the button's own messages";
    EXPECT_EQ(tool.text, "Browse");
    // The tool under the middle of the button, as the tooltip looks for it when the mouse is there.
    RECT client{};
    GetClientRect(button, &client);
    TTHITTESTINFOW hit{};
    hit.hwnd = button;
    hit.pt = POINT{client.right / 2, client.bottom / 2};
    hit.ti.cbSize = sizeof hit.ti;
    ASSERT_TRUE(SendMessageW(window_.tooltip(), TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit)));
    EXPECT_EQ(ToolOf(window_.tooltip(), hit.ti.hwnd, hit.ti.uId).text, "Browse");
    // The tool over its rectangle in the window, for when it is greyed, says the same.
    EXPECT_EQ(TooltipOf(name), "Browse");
  }
}

// A file system whose copies report their first half, then wait until the test lets them go.
class HeldCopyFileSystem : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    if (progress) progress(RealFileSystem().Inspect(source).size);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      // Never for good: a test that failed before letting it go still ends.
      released_.wait_for(lock, std::chrono::seconds(60), [this] { return released_now_; });
    }
    return FaultyFileSystem::CopyData(source, destination, chunk_bytes, progress);
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_now_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool released_now_ = false;
};

class Win32RunNowTooltipTest : public FolderTest {
 protected:
  Win32RunNowTooltipTest() : held_(RealFileSystem()), window_(held_, clock_, program_) {}
  void TearDown() override { held_.Release(); }

  HeldCopyFileSystem held_;
  PickingWindow window_;
};

// While Run Now's backup copies, its greyed button tells how far it is, through the tool that
// shows a greyed button's tooltip; once it ends, the button's own tooltip is back.
TEST_F(Win32RunNowTooltipTest, RunNowTellsTheProgressOfItsBackupWhileItRuns) {
  ASSERT_TRUE(window_.Start(GetModuleHandleW(nullptr)));
  EXPECT_TRUE(SettleJobs(window_));
  HWND run_now = window_.Control("Command2");
  const layout::Control& design = *layout::ControlOf(layout::Role::kRunNow);
  const std::string idle = window_.form().Tooltip(layout::Role::kRunNow);
  EXPECT_EQ(idle.find("Backup in progress"), std::string::npos);
  SendMessageW(run_now, BM_CLICK, 0, 0);
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!(held_.Held() && window_.form().Status().Progress() > 0) && GetTickCount64() < deadline) {
    window_.DispatchWaiting();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  ASSERT_TRUE(held_.Held());
  const int percent = window_.form().Status().Progress();
  ASSERT_GT(percent, 0) << "the copy's progress reached the form";
  EXPECT_FALSE(IsWindowEnabled(run_now));
  const std::string busy = "Backup in progress: " + std::to_string(percent) + " %";
  EXPECT_EQ(ToolOf(window_.tooltip(), window_.window(), static_cast<UINT_PTR>(design.id)).text,
            busy);
  held_.Release();
  EXPECT_TRUE(SettleJobs(window_));
  EXPECT_TRUE(IsWindowEnabled(run_now));
  EXPECT_EQ(ToolOf(window_.tooltip(), window_.window(), static_cast<UINT_PTR>(design.id)).text,
            idle);
  EXPECT_EQ(ToolOf(window_.tooltip(), window_.window(), reinterpret_cast<UINT_PTR>(run_now)).text,
            idle);
}

// The notification-area icon of the same window, with the shell of the prefix answering.
class Win32TrayIconTest : public Win32MainWindowTest {
 protected:
  void SetUp() override {
    // The Startup shortcut is written through the shell's COM objects.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    Win32MainWindowTest::SetUp();
  }
  void TearDown() override { CoUninitialize(); }

  void Choose(Command command) {
    SendMessageW(window_.window(), WM_COMMAND, MAKEWPARAM(tray_menu::ItemOf(command).id, 0), 0);
    Settle();
  }
  // The state of a menu item when the menu opens now.
  UINT MenuState(Command command) {
    HMENU menu = window_.tray().MakeMenu();
    UINT state = GetMenuState(menu, tray_menu::ItemOf(command).id, MF_BYCOMMAND);
    DestroyMenu(menu);
    return state;
  }
  std::string Tip() { return ToUtf8(window_.tray().last().szTip); }
  std::string Balloon() { return ToUtf8(window_.tray().last_balloon().szInfo); }
  std::string ExpectedTip() { return window_.form().Status().Tooltip(clock_.Now()); }
  static std::string OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return ToUtf8(path);
  }
};

TEST_F(Win32TrayIconTest, TheShellTakesTheIconAndItsMenuReadsTheForm) {
  ASSERT_TRUE(window_.tray().added());
  EXPECT_EQ(window_.tray().last().hWnd, window_.window());
  EXPECT_EQ(window_.tray().last().uCallbackMessage, TrayIcon::kCallbackMessage);

  HMENU menu = window_.tray().MakeMenu();
  std::vector<std::string> texts;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    texts.push_back(ToUtf8(text));
  }
  DestroyMenu(menu);
  const std::vector<std::string> expected = {"Show window",
                                             "Run Now",
                                             "Restore\u2026",
                                             "Open backup folder",
                                             "Open error log",
                                             "",
                                             "Back up a missed night at start",
                                             "Start at login",
                                             "",
                                             "Exit"};
  EXPECT_EQ(texts, expected);

  EXPECT_FALSE(MenuState(Command::kRunNow) & MF_GRAYED);
  EXPECT_FALSE(MenuState(Command::kOpenBackupFolder) & MF_GRAYED) << "the root exists";
  EXPECT_TRUE(MenuState(Command::kOpenErrorLog) & MF_GRAYED) << "no log yet";
  fs::remove_all(root_);
  window_.form().Load();  // the root is looked at anew
  Settle();
  EXPECT_TRUE(MenuState(Command::kOpenBackupFolder) & MF_GRAYED) << "the root is gone";
  dir_.Write("program/errorlog.txt", "entry\r\n");
  EXPECT_FALSE(MenuState(Command::kOpenErrorLog) & MF_GRAYED) << "the log is there";
}

TEST_F(Win32TrayIconTest, RunNowFromTheMenuBacksUpAndTheTooltipAndBalloonFollow) {
  ASSERT_TRUE(window_.tray().added());
  EXPECT_EQ(Tip(), ExpectedTip());
  EXPECT_EQ(Tip(), "No backup yet");

  // A failed run: the database is gone.
  fs::remove(fs::path(database_folder_) / "database.vrk");
  Choose(Command::kRunNow);
  ASSERT_EQ(FailureLines(), 1) << ErrorLogText();
  // The clock's next tick refreshes the window, and the icon with it.
  window_.form().Timer2Tick();
  EXPECT_EQ(Tip(), ExpectedTip());
  EXPECT_EQ(Tip().rfind("Last backup failed at ", 0), 0u) << Tip();
  EXPECT_EQ(window_.tray().last().hIcon, window_.tray().LookIcon(IconLook::kWarning));
  const NOTIFYICONDATAW& balloon = window_.tray().last_balloon();
  // The balloon names the database that is gone, is an error one and opens the error log.
  const std::string database = JoinPath(database_folder_, "database.vrk");
  EXPECT_EQ(Balloon().rfind("Backup failed: " + ShortPath(database) + ": ", 0), 0u) << Balloon();
  EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_ERROR));
  ASSERT_TRUE(window_.tray().balloon_action().has_value());
  const Notice::Action log_action = *window_.tray().balloon_action();
  EXPECT_EQ(log_action.path, window_.form().Log().path());
  EXPECT_TRUE(TrayIcon::StillThere(faulty_, log_action)) << "the log was written";
  EXPECT_EQ(ToUtf8(balloon.szInfoTitle), "VRK Auto Backup");
  EXPECT_TRUE(balloon.uFlags & NIF_INFO);
  EXPECT_FALSE(MenuState(Command::kOpenErrorLog) & MF_GRAYED) << "the failure is logged";

  // A successful one.
  dir_.Write("data/database.vrk", kDatabase);
  Choose(Command::kRunNow);
  ASSERT_FALSE(fs::is_empty(root_));
  window_.form().Timer2Tick();
  EXPECT_EQ(Tip(), ExpectedTip());
  EXPECT_EQ(Tip().rfind("Last backup: ", 0), 0u) << Tip();
  EXPECT_EQ(window_.tray().last().hIcon, window_.tray().LookIcon(IconLook::kNormal));
  std::string folder = fs::begin(fs::directory_iterator(root_))->path().filename().string();
  EXPECT_EQ(Balloon(), MadeBackupNotice(root_, folder).text);
  EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
  ASSERT_TRUE(window_.tray().balloon_action().has_value());
  const Notice::Action folder_action = *window_.tray().balloon_action();
  EXPECT_EQ(folder_action.path, JoinPath(root_, folder));
  EXPECT_TRUE(TrayIcon::StillThere(faulty_, folder_action));
  // A click opens only what is still there as it was: not a folder that became a file, nor
  // the log taken for a folder.
  fs::remove_all(fs::path(root_) / folder);
  EXPECT_FALSE(TrayIcon::StillThere(faulty_, folder_action)) << "the folder is gone";
  dir_.Write("backups/" + folder, "a file now");
  EXPECT_FALSE(TrayIcon::StillThere(faulty_, folder_action)) << "a file in the folder's place";
  Notice::Action log_as_folder = log_action;
  log_as_folder.target = Notice::Action::Target::kFolder;
  EXPECT_FALSE(TrayIcon::StillThere(faulty_, log_as_folder));

  // A click on it now opens nothing (the folder is a file) and ends the balloon's action.
  // Before version 4 of the protocol the event is the whole lparam; from it on, its low word.
  SendMessageW(window_.window(), TrayIcon::kCallbackMessage, 0, NIN_BALLOONUSERCLICK);
  EXPECT_FALSE(window_.tray().balloon_action().has_value());

  // The shell says a balloon timed out: a later click has nothing to open.
  window_.Notify(MadeBackupNotice(root_, folder));
  ASSERT_TRUE(window_.tray().balloon_action().has_value());
  SendMessageW(window_.window(), TrayIcon::kCallbackMessage, 0, NIN_BALLOONTIMEOUT);
  EXPECT_FALSE(window_.tray().balloon_action().has_value());
}

TEST_F(Win32TrayIconTest, ANoticeIsCutToTheBalloonsField) {
  const std::string long_text(400, 'x');
  window_.Notify(MenuFailureNotice(long_text));
  EXPECT_EQ(Balloon(), long_text.substr(0, 255));
  window_.Notify(MenuFailureNotice("short"));
  EXPECT_EQ(Balloon(), "short");
}

TEST_F(Win32TrayIconTest, TheCatchUpItemTogglesTheStoredSetting) {
  const bool before = window_.form().CatchUpAtStart();
  for (bool expected : {!before, before}) {
    Choose(Command::kCatchUpAtStart);
    EXPECT_EQ(window_.form().CatchUpAtStart(), expected);
    EXPECT_EQ(StoredSetting(Settings::Key::kCatchUpAtStart), expected ? "1" : "0");
    EXPECT_EQ((MenuState(Command::kCatchUpAtStart) & MF_CHECKED) != 0, expected);
  }
}

TEST_F(Win32TrayIconTest, TheStartAtLoginItemMakesAndRemovesTheStartupShortcut) {
  const std::string entry = StartAtLoginEntry();
  ASSERT_FALSE(entry.empty());
  if (fs::exists(fs::path(ToWide(entry)))) GTEST_SKIP() << "an entry is there already: " << entry;
  Choose(Command::kStartAtLogin);
  EXPECT_TRUE(fs::exists(fs::path(ToWide(entry))));
  EXPECT_TRUE(StartsAtLogin(OwnPath()));
  EXPECT_TRUE(MenuState(Command::kStartAtLogin) & MF_CHECKED);
  Choose(Command::kStartAtLogin);
  EXPECT_FALSE(fs::exists(fs::path(ToWide(entry))));
  EXPECT_FALSE(MenuState(Command::kStartAtLogin) & MF_CHECKED);
  SetStartAtLogin(OwnPath(), false);
}

TEST_F(Win32TrayIconTest, ALeftClickBringsTheWindowBackAndExitEndsTheProgram) {
  ShowWindow(window_.window(), SW_MINIMIZE);
  Settle();
  ASSERT_TRUE(IsIconic(window_.window()));
  SendMessageW(window_.window(), TrayIcon::kCallbackMessage, 0, MAKELPARAM(NIN_SELECT, 1));
  Settle();
  EXPECT_FALSE(IsIconic(window_.window()));
  EXPECT_TRUE(IsWindowVisible(window_.window()));

  ShowWindow(window_.window(), SW_MINIMIZE);
  Choose(Command::kShowWindow);
  EXPECT_FALSE(IsIconic(window_.window()));

  EXPECT_EQ(window_.ended, 0);
  Choose(Command::kExit);
  EXPECT_EQ(window_.ended, 1);
}

// Whether the shell has the window's icon now: only an icon it has can be changed.
bool ShellHasIcon(const NOTIFYICONDATAW& icon) {
  NOTIFYICONDATAW probe = icon;
  probe.uFlags = NIF_TIP | NIF_SHOWTIP;
  return Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

TEST_F(Win32TrayIconTest, AfterTaskbarCreatedTheIconIsThereAndFollowsTheRuns) {
  ASSERT_TRUE(window_.tray().added());
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(taskbar_created, 0u);
  struct Case {
    const char* name;
    bool shell_lost_it;  // a restarted shell has none of the icons it had
  };
  for (const Case& c : {Case{"the shell kept the icon", false}, Case{"the shell lost it", true}}) {
    NOTIFYICONDATAW shown = window_.tray().last();
    if (c.shell_lost_it) {
      ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &shown)) << c.name;
      ASSERT_FALSE(ShellHasIcon(shown)) << c.name;
    } else {
      NOTIFYICONDATAW again = shown;
      ASSERT_FALSE(Shell_NotifyIconW(NIM_ADD, &again)) << "a second add of an icon fails";
    }
    // As the shell broadcasts it to every top-level window.
    SendMessageW(window_.window(), taskbar_created, 0, 0);
    Settle();
    EXPECT_TRUE(window_.tray().added()) << c.name;
    EXPECT_TRUE(ShellHasIcon(window_.tray().last())) << c.name;

    // A failed run: the tooltip, the look and the balloon reach the icon.
    fs::remove(fs::path(database_folder_) / "database.vrk");
    Choose(Command::kRunNow);
    window_.form().Timer2Tick();
    EXPECT_EQ(Tip().rfind("Last backup failed at ", 0), 0u) << c.name << ": " << Tip();
    EXPECT_EQ(window_.tray().last().hIcon, window_.tray().LookIcon(IconLook::kWarning)) << c.name;
    EXPECT_EQ(Balloon().rfind("Backup failed: ", 0), 0u) << c.name << ": " << Balloon();
    EXPECT_TRUE(ShellHasIcon(window_.tray().last())) << c.name;
    // And a good one takes the warning away.
    dir_.Write("data/database.vrk", kDatabase);
    clock_.Set(LocalTime{2026, 12, 22, 0, 2, c.shell_lost_it ? 30 : 10});
    Choose(Command::kRunNow);
    window_.form().Timer2Tick();
    EXPECT_EQ(Tip().rfind("Last backup: ", 0), 0u) << c.name << ": " << Tip();
    EXPECT_EQ(window_.tray().last().hIcon, window_.tray().LookIcon(IconLook::kNormal)) << c.name;
  }
}

// The pixels of an icon's colour bitmap.
std::vector<DWORD> PixelsOf(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  std::vector<DWORD> pixels(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight, 0);
  BITMAPINFO format{};
  format.bmiHeader = {
      sizeof(BITMAPINFOHEADER), bitmap.bmWidth, -bitmap.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &format,
            DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return pixels;
}

TEST_F(Win32TrayIconTest, TheThreeLooksAreTheIconWithDifferentMarks) {
  std::vector<DWORD> normal = PixelsOf(window_.tray().LookIcon(IconLook::kNormal));
  std::vector<DWORD> warning = PixelsOf(window_.tray().LookIcon(IconLook::kWarning));
  std::vector<DWORD> busy = PixelsOf(window_.tray().LookIcon(IconLook::kBusy));
  ASSERT_FALSE(normal.empty());
  ASSERT_EQ(warning.size(), normal.size());
  ASSERT_EQ(busy.size(), normal.size());
  EXPECT_NE(warning, normal);
  EXPECT_NE(busy, normal);
  EXPECT_NE(warning, busy);
  // The marks sit in the lower right corner: the top left quarter is the icon's own.
  const size_t side = static_cast<size_t>(std::lround(std::sqrt(normal.size())));
  for (size_t y = 0; y < side / 3; ++y)
    for (size_t x = 0; x < side / 3; ++x) {
      EXPECT_EQ(warning[y * side + x], normal[y * side + x]);
      EXPECT_EQ(busy[y * side + x], normal[y * side + x]);
    }
  EXPECT_TRUE(std::any_of(normal.begin(), normal.end(), [](DWORD p) { return p >> 24; }))
      << "the icon has opaque pixels";
}

}  // namespace

namespace {

// The restore window with a confirmation that answers at once instead of showing a box.
class AnsweringRestoreWindow : public RestoreWindow {
 public:
  using RestoreWindow::RestoreWindow;
  bool Confirm(const std::string& question) override {
    questions.push_back(question);
    return answer;
  }
  bool answer = true;
  std::vector<std::string> questions;
};

std::string ListCell(HWND list, int row, int column) {
  wchar_t text[256] = {};
  LVITEMW cell{};
  cell.iSubItem = column;
  cell.pszText = text;
  cell.cchTextMax = 256;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  return ToUtf8(text);
}

}  // namespace

// The restore window over the same main window, with the system's list view control.
class Win32RestoreWindowTest : public Win32MainWindowTest {
 protected:
  void SetUp() override {
    Backup("AutoBackup_12-20-2026_12-01-00-AM", "the older backup");
    Backup("AutoBackup_12-21-2026_10-01-05-PM", "the newer backup");
    Win32MainWindowTest::SetUp();
  }
  void Backup(const std::string& name, const std::string& content) {
    dir_.Write("backups/" + name + "/database.vrk", content);
    Sha256 sha;
    sha.Update(content.data(), content.size());
    dir_.Write("backups/" + name + "/" + kDigestFileName, DigestFileText(sha.HexDigest()));
  }
  HFONT MainFont() {
    return reinterpret_cast<HFONT>(SendMessageW(window_.Control("Command2"), WM_GETFONT, 0, 0));
  }
  HWND In(RestoreWindow& restore, const char* name) {
    HWND control = restore.Control(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  void SelectRow(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&state));
  }
};

TEST_F(Win32RestoreWindowTest, TheMenuOpensItWithTheBackupsInAReportList) {
  SendMessageW(window_.window(), WM_COMMAND, MAKEWPARAM(tray_menu::ItemOf(Command::kRestore).id, 0),
               0);
  Settle();
  RestoreWindow& restore = window_.restore_window();
  ASSERT_NE(restore.window(), nullptr);
  EXPECT_TRUE(IsWindowVisible(restore.window()));
  EXPECT_EQ(GetWindow(restore.window(), GW_OWNER), window_.window());
  RECT client{};
  GetClientRect(restore.window(), &client);
  const int dpi = static_cast<int>(window_.dpi());
  EXPECT_EQ(client.right, layout::ToPixels(restore_layout::kClientWidth, dpi));
  EXPECT_EQ(client.bottom, layout::ToPixels(restore_layout::kClientHeight, dpi));
  HWND list = In(restore, "ListBackups");
  EXPECT_EQ(GetWindowLongW(list, GWL_STYLE) & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_EQ(SendMessageW(list, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(MainFont()))
      << "the main window's font";
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(ListCell(list, 0, 0), "12-21-2026 10:01:05 PM");
  EXPECT_EQ(ListCell(list, 0, 1), "16 bytes");
  EXPECT_EQ(ListCell(list, 0, 2), "Verified: bytes");
  EXPECT_EQ(ListCell(list, 1, 0), "12-20-2026 12:01:00 AM");
  EXPECT_FALSE(IsWindowEnabled(In(restore, "CommandRestore"))) << "nothing selected";
  EXPECT_EQ(GetWindowLongW(In(restore, "CommandRestore"), GWL_STYLE) & BS_TYPEMASK,
            BS_DEFPUSHBUTTON);
  // The user's selection reaches the form, and Restore comes on.
  SelectRow(list, 1);
  EXPECT_EQ(restore.form().Selected(), std::optional<size_t>(1));
  EXPECT_TRUE(IsWindowEnabled(In(restore, "CommandRestore")));

  // Tab goes round the list and the two buttons, through the program's own message loop.
  auto tab = [&] {
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
    PostMessageW(focus, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC0000001u));
    Settle();
    return GetFocus();
  };
  SetFocus(list);
  EXPECT_EQ(tab(), In(restore, "CommandRestore"));
  EXPECT_EQ(tab(), In(restore, "CommandClose"));
  EXPECT_EQ(tab(), list);

  // Escape, through the program's own message loop, hides it.
  SetFocus(list);
  PostMessageW(list, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(list, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
  Settle();
  EXPECT_FALSE(IsWindowVisible(restore.window()));
}

TEST_F(Win32RestoreWindowTest, AnOpenRestoreWindowFollowsTheMainWindowToAnotherDpi) {
  SendMessageW(window_.window(), WM_COMMAND, MAKEWPARAM(tray_menu::ItemOf(Command::kRestore).id, 0),
               0);
  Settle();
  RestoreWindow& restore = window_.restore_window();
  ASSERT_NE(restore.window(), nullptr);
  const UINT dpi = window_.dpi() == 144 ? 192 : 144;
  RECT suggested{0, 0, 800, 400};
  SendMessageW(window_.window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
               reinterpret_cast<LPARAM>(&suggested));
  Settle();
  ASSERT_EQ(window_.dpi(), dpi);
  // The main window deleted the font it had; a restore control still holding it would draw in
  // whatever the system puts in its place.
  for (const char* name : {"ListBackups", "CommandRestore", "LabelStatus"}) {
    const auto font = reinterpret_cast<HFONT>(SendMessageW(In(restore, name), WM_GETFONT, 0, 0));
    EXPECT_EQ(font, MainFont()) << name;
    LOGFONTW described{};
    EXPECT_NE(GetObjectW(font, sizeof described, &described), 0) << name << " holds a deleted font";
  }
  RECT client{};
  GetClientRect(restore.window(), &client);
  EXPECT_EQ(client.right, layout::ToPixels(restore_layout::kClientWidth, static_cast<int>(dpi)));
}

TEST_F(Win32RestoreWindowTest, RestoreAsksThenReplacesTheDatabaseAndShowsTheOutcome) {
  AnsweringRestoreWindow restore(window_.form(), faulty_, clock_);
  ASSERT_TRUE(restore.Open(window_.window(), GetModuleHandleW(nullptr), MainFont(), 96));
  Settle();
  HWND list = In(restore, "ListBackups");
  SelectRow(list, 0);
  restore.answer = false;
  SendMessageW(In(restore, "CommandRestore"), BM_CLICK, 0, 0);
  Settle();
  ASSERT_EQ(restore.questions.size(), 1u);
  EXPECT_EQ(ReadWhole(dir_ / "data/database.vrk"), kDatabase) << "No changes nothing";
  restore.answer = true;
  SendMessageW(In(restore, "CommandRestore"), BM_CLICK, 0, 0);
  Settle();
  EXPECT_EQ(ReadWhole(dir_ / "data/database.vrk"), "the newer backup");
  EXPECT_EQ(ReadWhole(dir_ / "data/database.vrk.before-restore_12-22-2026_12-01-05-AM"), kDatabase);
  wchar_t status[512] = {};
  GetWindowTextW(In(restore, "LabelStatus"), status, 512);
  EXPECT_EQ(ToUtf8(status),
            "The backup of 12-21-2026 10:01:05 PM is restored. The previous database is kept as "
            "database.vrk.before-restore_12-22-2026_12-01-05-AM.");
  EXPECT_EQ(restore.form().Selected(), std::optional<size_t>(0)) << "kept after the reload";
}
