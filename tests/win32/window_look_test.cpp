// How the real Win32 window looks at the screen's DPI, which Wine takes from the prefix's
// registry when the process starts: win32_look_test.sh runs this program once for each DPI,
// naming it in VRK_EXPECT_DPI. Every text fits its control, a folder named in Chinese is drawn
// in glyphs rather than boxes, every text stands out from its background, and screen readers
// find a name for each box and button. The restore window's texts fit their controls too.
#include <gtest/gtest.h>

#include "platform/win32_text.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/restore_layout.h"
#include "app/win32/main_window.h"
#include "app/win32/restore_window.h"
#include "engine_fixture.h"
#include "picking_window.h"
#include "platform/path.h"

namespace {

std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The restore window with a confirmation that answers Yes at once instead of showing a box.
class AnsweringRestoreWindow : public RestoreWindow {
 public:
  using RestoreWindow::RestoreWindow;
  bool Confirm(const std::string&) override { return true; }
};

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

  void Settle() { SettleJobs(window_); }

  // Chooses the folder through the database box's browse button, as a user does.
  void PickDatabaseFolder(const std::string& folder) {
    window_.picked = folder;
    SendMessageW(window_.Control("Command1"), BM_CLICK, 0, 0);
    Settle();
    ASSERT_EQ(ToUtf8(TextOf(window_.Control("Text2"))), folder);
  }

  // The size of the control's text in the font the control draws it with: one line, or
  // broken at the control's width.
  static SIZE TextExtent(HWND control, bool wraps) {
    return TextExtentIn(control, TextOf(control), wraps ? ClientRect(control).right : 0);
  }

  // The size of text in the font control draws with: one line for wrap_width 0, else broken
  // into lines no wider than wrap_width.
  static SIZE TextExtentIn(HWND control, const std::wstring& text, int wrap_width) {
    RECT rect{0, 0, wrap_width, 0};
    HDC dc = GetDC(control);
    HGDIOBJ old_font =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    DrawTextW(
        dc, text.c_str(), static_cast<int>(text.size()), &rect,
        DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wrap_width ? DT_WORDBREAK : DT_SINGLELINE));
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
  RECT PlaceOf(HWND control) { return PlaceIn(window_.window(), control); }

  static RECT PlaceIn(HWND window, HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  // Every text of the restore window as it shows now, against the room its control gives it:
  // the status broken into lines at its width, the buttons' captions inside their frames, the
  // column titles and every cell inside their columns' margins; no control overlaps another.
  void ExpectRestoreTextsFit(const RestoreWindow& restore, const std::string& state) {
    const std::string at = " at " + std::to_string(window_.dpi()) + " DPI, " + state;
    RECT client = ClientRect(restore.window());
    for (const restore_layout::Control& design : restore_layout::kControls) {
      HWND control = restore.Control(design.name);
      RECT place = PlaceIn(restore.window(), control), inside = ClientRect(control);
      EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right &&
                  place.bottom <= client.bottom)
          << design.name << " reaches outside the client area" << at;
      for (const restore_layout::Control& other : restore_layout::kControls) {
        RECT other_place = PlaceIn(restore.window(), restore.Control(other.name)), overlap{};
        if (&other == &design) continue;
        EXPECT_FALSE(IntersectRect(&overlap, &place, &other_place))
            << design.name << " covers " << other.name << at;
      }
      switch (design.kind()) {
        case restore_layout::Kind::kLabel: {
          SIZE text = TextExtent(control, true);
          EXPECT_GE(inside.right, text.cx) << design.name << " cuts its text" << at;
          EXPECT_GE(inside.bottom, text.cy)
              << design.name << " cuts its lines of \"" << ToUtf8(TextOf(control)) << "\"" << at;
          break;
        }
        case restore_layout::Kind::kButton: {
          // Inside the frame and the focus rectangle within it.
          SIZE text = TextExtent(control, false);
          const int inset_x = 2 * GetSystemMetrics(SM_CXEDGE) + 1;
          const int inset_y = 2 * GetSystemMetrics(SM_CYEDGE) + 1;
          EXPECT_GE(inside.right - 2 * inset_x, text.cx) << design.name << " cuts its text" << at;
          EXPECT_GE(inside.bottom - 2 * inset_y, text.cy)
              << design.name << " cuts its text's height" << at;
          break;
        }
        case restore_layout::Kind::kList:
          ExpectListTextsFit(control, std::string(design.name) + at);
          break;
      }
    }
  }

  // Column titles and cells inside their columns, less the margins the controls draw within.
  static void ExpectListTextsFit(HWND list, const std::string& at) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    ASSERT_EQ(columns, static_cast<int>(std::size(restore_layout::kColumns)));
    const int title_margin = 3 * GetSystemMetrics(SM_CXEDGE);
    for (int column = 0; column < columns; ++column) {
      wchar_t title[256] = L"";
      HDITEMW item{};
      item.mask = HDI_TEXT;
      item.pszText = title;
      item.cchTextMax = 256;
      SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column),
                   reinterpret_cast<LPARAM>(&item));
      RECT place{};
      SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column),
                   reinterpret_cast<LPARAM>(&place));
      SIZE text = TextExtentIn(header, title, 0);
      EXPECT_GE(place.right - place.left - 2 * title_margin, text.cx)
          << "the title \"" << ToUtf8(title) << "\" is cut in " << at;
      EXPECT_GE(place.bottom - place.top, text.cy)
          << "the title \"" << ToUtf8(title) << "\" is cut in " << at;
    }
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        wchar_t cell[256] = L"";
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = cell;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
        RECT place{};
        place.top = column;
        place.left = LVIR_LABEL;
        SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&place));
        // The list starts a cell's text a little way in from the cell's left edge (5 pixels
        // under Wine, whose list draws it whole up to the right edge) and ends it with an
        // ellipsis where it would pass the right edge.
        SIZE text = TextExtentIn(list, cell, 0);
        constexpr int kCellIndent = 5;
        EXPECT_GE(place.right - place.left - kCellIndent, text.cx)
            << "the cell \"" << ToUtf8(cell) << "\" is cut in " << at;
        EXPECT_GE(place.bottom - place.top, text.cy)
            << "the cell \"" << ToUtf8(cell) << "\" is cut in " << at;
      }
    }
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

TEST_F(Win32WindowLookTest, TheRestoreWindowHoldsEveryTextAndCoversNoControlWithAnother) {
  // A verified backup, one without a digest and a damaged one: each its own check and status.
  MakeProvenBackup(1, "the verified backup");
  MakeBackup(2);
  const std::string damaged = MakeProvenBackup(3, "the damaged backup");
  RealFileSystem().WriteFileAtomically(JoinPath(damaged, kDatabaseFileName), "changed since");
  AnsweringRestoreWindow restore(window_.form(), faulty_, clock_);
  ASSERT_TRUE(restore.Open(
      window_.window(), GetModuleHandleW(nullptr),
      reinterpret_cast<HFONT>(SendMessageW(window_.Control("Command2"), WM_GETFONT, 0, 0)),
      window_.dpi()));
  Settle();
  HWND list = restore.Control("ListBackups");
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  ExpectRestoreTextsFit(restore, "nothing selected");
  for (size_t row = 0; row < 3; ++row) {
    restore.form().Select(row);
    Settle();
    ExpectRestoreTextsFit(restore, "row " + std::to_string(row) + " selected");
  }
  // The longest outcome: a backup without a digest restored over a database kept beside it.
  restore.form().Select(1);
  SendMessageW(restore.Control("CommandRestore"), BM_CLICK, 0, 0);
  Settle();
  ASSERT_FALSE(restore.form().Restoring());
  ExpectRestoreTextsFit(restore, "restored");
  // A failed restore says why in full: the current database could not be kept beside it.
  faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "before-restore", SystemError::kNoSpace);
  restore.form().Select(0);
  SendMessageW(restore.Control("CommandRestore"), BM_CLICK, 0, 0);
  Settle();
  ASSERT_FALSE(restore.form().Restoring());
  ASSERT_NE(ToUtf8(TextOf(restore.Control("LabelStatus"))).find("not restored"), std::string::npos);
  ExpectRestoreTextsFit(restore, "not restored");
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
