// How the real Win32 window looks at the screen's DPI, which Wine takes from the prefix's
// registry when the process starts: win32_look_test.sh runs this program once for each DPI,
// naming it in VRK_EXPECT_DPI. Every text fits its control, a folder named in Chinese is drawn
// in glyphs rather than boxes, every text stands out from its background, and screen readers
// find a name for each box and button.
#include <gtest/gtest.h>

#include "platform/win32_text.h"

#include <oleacc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/win32/main_window.h"
#include "engine_fixture.h"

namespace {

class PickingWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  std::string BrowseForFolder(const std::string&) override { return picked; }
  void EndProgram() override {}
  std::string picked;
};

std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

RECT ClientRect(HWND control) {
  RECT rect{};
  GetClientRect(control, &rect);
  return rect;
}

// The pixels of a control's client area as the screen shows them, 0xRRGGBB, row by row.
struct Capture {
  int width = 0, height = 0;
  std::vector<unsigned> pixels;
  unsigned at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  bool operator==(const Capture&) const = default;
};

Capture CaptureOf(HWND control) {
  RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  GdiFlush();
  RECT rect = ClientRect(control);
  Capture capture;
  capture.width = rect.right;
  capture.height = rect.bottom;
  HDC source = GetDC(control);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, capture.width, capture.height, source, 0, 0, SRCCOPY);
  GdiFlush();
  const auto* words = static_cast<const unsigned*>(bits);
  capture.pixels.assign(words, words + capture.width * capture.height);
  for (unsigned& pixel : capture.pixels) pixel &= 0xFFFFFF;
  SelectObject(memory, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(control, source);
  return capture;
}

double Luminance(unsigned rgb) {
  auto channel = [](unsigned value) {
    double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
         0.0722 * channel(rgb & 0xFF);
}

double Contrast(unsigned a, unsigned b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class Win32WindowLookTest : public FolderTest {
 protected:
  Win32WindowLookTest() : window_(faulty_, clock_, program_) {}

  void SetUp() override {
    ASSERT_TRUE(window_.Start(GetModuleHandleW(nullptr)));
    ShowWindow(window_.window(), SW_RESTORE);
    SetForegroundWindow(window_.window());
    Settle();
    if (const char* expected = std::getenv("VRK_EXPECT_DPI")) {
      ASSERT_EQ(window_.dpi(), static_cast<UINT>(std::atoi(expected)))
          << "the prefix's LogPixels did not reach the window";
    }
  }

  void Settle() {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
      window_.DispatchWaiting();
      if (window_.form().JobsInFlight() == 0 || GetTickCount64() > deadline) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
  }

  // Chooses the folder through the database box's browse button, as a user does.
  void PickDatabaseFolder(const std::string& folder) {
    window_.picked = folder;
    SendMessageW(window_.Control("Command1"), BM_CLICK, 0, 0);
    Settle();
    ASSERT_EQ(ToUtf8(TextOf(window_.Control("Text2"))), folder);
  }

  // The size of the control's text in the font the control draws it with: one line, or
  // broken at the control's width.
  SIZE TextExtent(HWND control, bool wraps) {
    std::wstring text = TextOf(control);
    RECT rect{0, 0, wraps ? ClientRect(control).right : 0, 0};
    HDC dc = GetDC(control);
    HGDIOBJ old_font =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old_font);
    ReleaseDC(control, dc);
    return SIZE{rect.right, rect.bottom};
  }

  // A folder of this UTF-8 name in the test's folder, its path in UTF-8 as the picker gives it.
  std::string MakeUtf8Folder(const std::string& name) {
    std::string folder = dir_.MakeFolder("names") + "\\" + name;
    CreateDirectoryW(ToWide(folder).c_str(), nullptr);
    return folder;
  }

  // The rectangle of a control in the window's client coordinates.
  RECT PlaceOf(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window_.window(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  PickingWindow window_;
};

TEST_F(Win32WindowLookTest, EveryLabelHoldsItsWholeTextAndCoversNoOtherControl) {
  RECT client{};
  GetClientRect(window_.window(), &client);
  for (const layout::Control& design : layout::kControls) {
    HWND control = window_.Control(design.name);
    RECT place = PlaceOf(control);
    EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right &&
                place.bottom <= client.bottom)
        << design.name << " reaches outside the client area";
    if (design.kind() != layout::Kind::kLabel) continue;
    const bool wraps = design.align == layout::Align::kCentre;
    SIZE text = TextExtent(control, wraps);
    RECT inside = ClientRect(control);
    EXPECT_GE(inside.right, text.cx)
        << design.name << " cuts its text at " << window_.dpi() << " DPI";
    EXPECT_GE(inside.bottom, text.cy)
        << design.name << " cuts its lines at " << window_.dpi() << " DPI";
    // Where the text is drawn overlaps no other control: a right-aligned label's text ends at
    // its right edge, a centred one's lines fill its width.
    RECT ink = place;
    ink.bottom = place.top + text.cy;
    if (design.align == layout::Align::kLeft) ink.right = place.left + text.cx;
    if (design.align == layout::Align::kRight) ink.left = place.right - text.cx;
    for (const layout::Control& other : layout::kControls) {
      if (&other == &design) continue;
      RECT other_place = PlaceOf(window_.Control(other.name)), overlap{};
      EXPECT_FALSE(IntersectRect(&overlap, &ink, &other_place))
          << design.name << "'s text runs into " << other.name << " at " << window_.dpi() << " DPI";
      // Nor does the label's background, which it paints over what lies under it.
      EXPECT_FALSE(IntersectRect(&overlap, &place, &other_place))
          << design.name << " covers " << other.name << " at " << window_.dpi() << " DPI";
    }
  }
}

TEST_F(Win32WindowLookTest, AFolderNamedInChineseIsDrawnInItsGlyphs) {
  // The same five characters in the reverse order: drawn as the one box a font has for the
  // characters it lacks, both names look the same.
  const std::string name = "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE5\xA4\x87\xE4\xBB\xBD";
  const std::string reversed = "\xE4\xBB\xBD\xE5\xA4\x87\xE5\xBA\x93\xE6\x8D\xAE\xE6\x95\xB0";
  HWND box = window_.Control("Text2");
  PickDatabaseFolder(MakeUtf8Folder(name));
  Capture forwards = CaptureOf(box);
  PickDatabaseFolder(MakeUtf8Folder(reversed));
  Capture backwards = CaptureOf(box);
  ASSERT_GT(forwards.width, 0);
  EXPECT_FALSE(forwards == backwards) << "the characters are drawn as boxes";

  // The font the box was given has a glyph of its own for every character.
  std::wstring text = TextOf(box);
  std::vector<WORD> glyphs(text.size());
  HDC dc = GetDC(box);
  HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
  GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                   GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old_font);
  ReleaseDC(box, dc);
  wchar_t face[LF_FACESIZE] = L"";
  dc = GetDC(box);
  old_font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old_font);
  ReleaseDC(box, dc);
  EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}), 0)
      << ToUtf8(face) << " lacks some of " << ToUtf8(text);

  // Back to a Latin name, the box is in the window's own font again.
  PickDatabaseFolder(database_folder_);
  EXPECT_EQ(SendMessageW(box, WM_GETFONT, 0, 0),
            SendMessageW(window_.Control("Label1"), WM_GETFONT, 0, 0));
}

// The system colours of a dark theme: light text on dark faces.
struct ColourScheme {
  const char* name;
  std::map<int, COLORREF> colours;
};

TEST_F(Win32WindowLookTest, EveryTextStandsOutFromItsBackgroundInAnyTheme) {
  PickDatabaseFolder(database_folder_);
  const ColourScheme schemes[] = {
      {"the default colours", {}},
      {"a dark theme",
       {{COLOR_WINDOW, RGB(0x20, 0x20, 0x20)},
        {COLOR_WINDOWTEXT, RGB(0xFF, 0xFF, 0xFF)},
        {COLOR_BTNFACE, RGB(0x33, 0x33, 0x33)},
        {COLOR_BTNTEXT, RGB(0xFF, 0xFF, 0xFF)},
        {COLOR_GRAYTEXT, RGB(0x9D, 0x9D, 0x9D)},
        {COLOR_BTNHIGHLIGHT, RGB(0x55, 0x55, 0x55)},
        {COLOR_BTNSHADOW, RGB(0x10, 0x10, 0x10)}}},
  };
  for (const ColourScheme& scheme : schemes) {
    std::vector<int> elements;
    std::vector<COLORREF> colours, saved;
    for (const auto& [element, colour] : scheme.colours) {
      elements.push_back(element);
      colours.push_back(colour);
      saved.push_back(GetSysColor(element));
    }
    if (!elements.empty()) {
      ASSERT_TRUE(SetSysColors(static_cast<int>(elements.size()), elements.data(), colours.data()));
      Settle();
    }
    for (const layout::Control& design : layout::kControls) {
      HWND control = window_.Control(design.name);
      Capture capture = CaptureOf(control);
      // A button's frame is no text: only the face inside it counts.
      const int inset =
          design.kind() == layout::Kind::kBrowseButton || design.kind() == layout::Kind::kButton
              ? 4
              : 0;
      std::map<unsigned, int> counts;
      for (int y = inset; y < capture.height - inset; ++y)
        for (int x = inset; x < capture.width - inset; ++x) ++counts[capture.at(x, y)];
      ASSERT_FALSE(counts.empty()) << design.name;
      unsigned background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                              return a.second < b.second;
                            })->first;
      unsigned ink = background;
      for (const auto& [colour, count] : counts)
        if (Contrast(colour, background) > Contrast(ink, background)) ink = colour;
      EXPECT_GE(Contrast(ink, background), 4.5) << design.name << " in " << scheme.name << ": text "
                                                << std::hex << ink << " on " << background;
    }
    if (!elements.empty()) {
      SetSysColors(static_cast<int>(elements.size()), elements.data(), saved.data());
      Settle();
    }
  }
}

TEST_F(Win32WindowLookTest, TheBoxesTakeNoFocus) {
  // Read-only boxes that are no longer disabled: the dialog keys must still pass them by.
  for (const char* start : {"Command1", "Command4", "Command2"}) {
    for (WPARAM key : {VK_TAB, VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT}) {
      SetFocus(window_.Control(start));
      for (int press = 0; press < 4; ++press) {
        HWND target = GetFocus();
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
        Settle();
        HWND focus = GetFocus();
        EXPECT_NE(focus, window_.Control("Text1")) << "from " << start << ", key " << key;
        EXPECT_NE(focus, window_.Control("Text2")) << "from " << start << ", key " << key;
      }
    }
  }
  // Given the focus by hand, a box hands it back.
  for (const char* box : {"Text1", "Text2"}) {
    SetFocus(window_.Control("Command4"));
    SetFocus(window_.Control(box));
    Settle();
    EXPECT_EQ(GetFocus(), window_.Control("Command4")) << box;
  }
}

TEST_F(Win32WindowLookTest, ScreenReadersFindANameForEachBoxAndButton) {
  for (const layout::Control& design : layout::kControls) {
    if (!design.accessible_name) continue;
    IAccessible* accessible = nullptr;
    ASSERT_EQ(
        AccessibleObjectFromWindow(window_.Control(design.name), static_cast<DWORD>(OBJID_CLIENT),
                                   IID_IAccessible, reinterpret_cast<void**>(&accessible)),
        S_OK)
        << design.name;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    accessible->get_accName(self, &name);
    std::string spoken = name ? ToUtf8(name) : "";
    SysFreeString(name);
    accessible->Release();
    EXPECT_EQ(spoken, design.accessible_name) << design.name;
  }
  // Readers that take a box's name from the label just before it find the right label.
  for (const layout::Control& label : layout::kControls) {
    if (label.labels == layout::Role::kStatic) continue;
    HWND box = GetDlgItem(window_.window(), layout::ControlOf(label.labels)->id);
    EXPECT_EQ(GetWindow(box, GW_HWNDPREV), window_.Control(label.name)) << label.name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's manifest asks: laid out for the screen's DPI, not scaled from 96.
  using SetAwarenessFn = BOOL(WINAPI*)(HANDLE);
  if (auto set_awareness = reinterpret_cast<SetAwarenessFn>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
    set_awareness(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
