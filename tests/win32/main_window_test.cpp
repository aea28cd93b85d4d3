// The real Win32 window in this process, with the system's own dialog manager and tooltip
// control answering: keys posted to the focused control go through the window's message loop.
#include <gtest/gtest.h>

// windows.h without its Yield macro, before any header that names the form's yield.
#include "platform/win32_text.h"

#include <commctrl.h>

#include <filesystem>
#include <vector>

#include "app/layout.h"
#include "app/win32/main_window.h"
#include "click_effects.h"
#include "engine_fixture.h"

namespace fs = std::filesystem;

namespace {

// The real window with a folder picker that answers at once instead of showing a dialog.
class PickingWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  std::string BrowseForFolder(const std::string&) override { return picked; }
  std::string picked;
};

class Win32MainWindowTest : public FolderTest {
 protected:
  Win32MainWindowTest() : window_(faulty_, clock_, program_) {}

  void SetUp() override {
    ASSERT_TRUE(window_.Start(GetModuleHandleW(nullptr)));
    // Keys reach the controls of the active window only, and a minimized one has no focus.
    ShowWindow(window_.window(), SW_RESTORE);
    SetForegroundWindow(window_.window());
    window_.Yield();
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
    window_.Yield();
  }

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
      ASSERT_EQ(TextOf(box), window_.picked) << button;
      EXPECT_EQ(TooltipOf(box), window_.picked) << button;
    }
  }
}

}  // namespace
