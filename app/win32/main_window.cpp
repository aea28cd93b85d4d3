#include "app/win32/main_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "app/fitted_layout.h"
#include "app/layout.h"
#include "app/win32/accessible_name.h"
#include "app/win32/resource_ids.h"
#include "files/error_log.h"
#include "platform/win32_text.h"

namespace {

constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

COLORREF ToColorRef(unsigned rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A greyed browse button's text: plainly fainter than its black, still seen on its face.
constexpr unsigned kGreyedTextRgb = 0x6D6D6D;

// Functions newer than Windows 7, the oldest system this runs on, looked up when first needed.
template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);
  FARPROC address = handle ? GetProcAddress(handle, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

UINT DpiOf(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi_for_window =
      SystemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi_for_window) {
    if (UINT dpi = get_dpi_for_window(window)) return dpi;
  }
  // Before Windows 10 the whole desktop has one DPI.
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The outer size of a window of kWindowStyle whose client area is client_width x client_height.
SIZE WindowSizeFor(int client_width, int client_height, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi =
      SystemFunction<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, client_width, client_height};
  if (!adjust_for_dpi || !adjust_for_dpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi))
    AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

int CALLBACK NoteFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FontInstalled(const std::wstring& face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, NoteFontFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// Verdana, which every Windows has. Where it is missing, as under Wine, DejaVu Sans, drawn from
// Verdana's cousin Bitstream Vera, then the face of the system's messages: the font mapper on
// its own may pick a narrower sans.
const std::wstring& ControlFontFace() {
  static const std::wstring face = [] {
    for (std::wstring candidate : {ToWide(layout::kFontFamily), std::wstring(L"DejaVu Sans")})
      if (FontInstalled(candidate)) return candidate;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      return std::wstring(metrics.lfMessageFont.lfFaceName);
    return ToWide(layout::kFontFamily);
  }();
  return face;
}

// The window's font in this face at this DPI: 6.75 points, the height in pixels 675 / 100 / 72
// of the DPI, negative for the em height.
HFONT MakeFont(const std::wstring& face, UINT dpi) {
  return CreateFontW(-MulDiv(675, static_cast<int>(dpi), 7200), 0, 0, 0, FW_BOLD, FALSE, FALSE,
                     FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face.c_str());
}

// Whether the font has a glyph of its own for every character of text. GDI draws a box for
// the others, unless the system links the face to another font, which Wine does only where
// the system's code page is East Asian.
bool HasGlyphs(HDC dc, HFONT font, const std::wstring& text) {
  if (text.empty()) return true;
  std::vector<WORD> glyphs(text.size());
  HGDIOBJ old_font = SelectObject(dc, font);
  DWORD done = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old_font);
  return done != GDI_ERROR && std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) == glyphs.end();
}

int CALLBACK NoteFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM families) {
  // Outline fonts only, which scale to any DPI; '@' names the vertical forms of a CJK face.
  if (!(type & RASTER_FONTTYPE) && font->lfFaceName[0] != L'@')
    reinterpret_cast<std::vector<std::wstring>*>(families)->push_back(font->lfFaceName);
  return 1;
}

// The faces to look in for characters the window's font lacks: the face of the system's
// messages first, made for the system's own languages, then every installed family by name.
const std::vector<std::wstring>& FallbackFaces() {
  static const std::vector<std::wstring> faces = [] {
    std::vector<std::wstring> families;
    LOGFONTW any{};
    any.lfCharSet = DEFAULT_CHARSET;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &any, NoteFamily, reinterpret_cast<LPARAM>(&families), 0);
    ReleaseDC(nullptr, screen);
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      families.insert(families.begin(), metrics.lfMessageFont.lfFaceName);
    return families;
  }();
  return faces;
}

// A folder box takes no focus and no typing, yet shows its text in colours of its own, which
// a disabled box would not: it is read-only, out of the tab order, lets the mouse through to
// the window, which shows the box's tooltip, and hands on a focus given to it any other way
// (a dialog's arrow keys pass over no enabled control): back where it came from, else on.
LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                         DWORD_PTR) {
  if (message == WM_NCHITTEST) return HTTRANSPARENT;
  if (message == WM_SETFOCUS) {
    HWND window = GetParent(box);
    HWND from = reinterpret_cast<HWND>(wparam);
    HWND to = from && IsChild(window, from) ? from : GetNextDlgTabItem(window, box, FALSE);
    SetFocus(to && to != box ? to : window);
    return 0;
  }
  return DefSubclassProc(box, message, wparam, lparam);
}

// The file system path of a shell item; "" for items outside the file system. The buffer
// takes long paths, which MAX_PATH would cut off.
std::wstring PathOfItem(PCIDLIST_ABSOLUTE item) {
  std::vector<wchar_t> path(32768, L'\0');
  if (!SHGetPathFromIDListEx(item, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT))
    return {};
  return path.data();
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Sets the text only when it differs, so the once-a-second refresh does not flicker.
bool SetTextIfChanged(HWND window, const std::string& utf8) {
  std::wstring text = ToWide(utf8);
  if (WindowText(window) == text) return false;
  SetWindowTextW(window, text.c_str());
  return true;
}

struct ControlClass {
  const wchar_t* name;
  DWORD style;
  DWORD ex_style;
};

ControlClass ClassOf(const layout::Control& control) {
  switch (control.kind()) {
    case layout::Kind::kLabel: {
      // Only the centred description wraps; a one-line label is cut at its edge instead.
      DWORD align = control.align == layout::Align::kRight    ? SS_RIGHT
                    : control.align == layout::Align::kCentre ? SS_CENTER
                                                              : SS_LEFTNOWORDWRAP;
      return {L"STATIC", align | SS_NOPREFIX, 0};
    }
    case layout::Kind::kTextBox:
      // Shows a folder only: no focus, no typing (BoxProc).
      return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE};
    case layout::Kind::kBrowseButton:
      // Drawn here, for its face colour.
      return {L"BUTTON", BS_OWNERDRAW | WS_TABSTOP, 0};
    case layout::Kind::kButton:
      break;
  }
  // The default button has the thick frame that tells Return and Enter press it.
  DWORD push = control.role == layout::kDefaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
  return {L"BUTTON", push | WS_TABSTOP, 0};
}

const layout::Control* DesignOf(HWND control) {
  return control ? layout::ControlWithId(GetDlgCtrlID(control)) : nullptr;
}

// The tools of the window's tooltip control that show a control's tooltip, without their texts.
std::vector<TOOLINFOW> ToolsOf(HWND window, const layout::Control& design) {
  // Each control has a tool over its rectangle in the window, which the tooltip watches through
  // the window's messages: the mouse messages of a folder box go to the window, and so do those
  // of a disabled button. An enabled button takes its own, so it has a tool of its own as well,
  // which the tooltip watches through the button's messages.
  std::vector<TOOLINFOW> tools(1);
  tools[0].cbSize = sizeof(TOOLINFOW);
  tools[0].uFlags = TTF_SUBCLASS;
  tools[0].hwnd = window;
  tools[0].uId = static_cast<UINT_PTR>(design.id);
  if (layout::IsClickable(design.role)) {
    TOOLINFOW own{};
    own.cbSize = sizeof own;
    own.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    own.hwnd = window;
    own.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(window, design.id));
    tools.push_back(own);
  }
  return tools;
}

}  // namespace

MainWindow::MainWindow(FileSystem& fs, Clock& clock, const ProgramFiles& files)
    : form_(*this, fs, clock, files),
      restore_(form_, fs, clock),
      background_brush_(CreateSolidBrush(ToColorRef(layout::kBackgroundRgb))),
      browse_face_brush_(CreateSolidBrush(ToColorRef(layout::kBrowseFaceRgb))),
      box_face_brush_(CreateSolidBrush(ToColorRef(layout::kBoxFaceRgb))),
      tray_(form_, fs, clock, ErrorLog(fs, files).path(), [this] { ShowRestore(); }) {}

MainWindow::~MainWindow() {
  tray_.Remove();
  if (window_) {
    // No message of the window reaches this object any more; the program's end is not
    // posted either, since the program ends on its own.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (font_) DeleteObject(font_);
  for (const auto& [face, font] : fallback_fonts_) DeleteObject(font);
  DeleteObject(background_brush_);
  DeleteObject(browse_face_brush_);
  DeleteObject(box_face_brush_);
}

bool MainWindow::Start(HINSTANCE instance) {
  instance_ = instance;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM),
                                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = background_brush_;
  window_class.lpszClassName = kWindowClassName;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return false;

  std::wstring caption = ToWide(layout::kDesignCaption);
  if (!CreateWindowExW(kWindowExStyle, kWindowClassName, caption.c_str(), kWindowStyle,
                       CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this))
    return false;
  CreateControls(instance);
  ApplyDpi(DpiOf(window_), POINT{0, 0});
  // As a dialog does: focus rectangles stay hidden until the keyboard is used.
  SendMessageW(window_, WM_CHANGEUISTATE,
               MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);

  form_.Load();
  SetTimer(window_, kTimer2Id, kTimerIntervalMs, nullptr);
  CentreOnWorkArea();
  ShowWindow(window_, SW_SHOWMINNOACTIVE);
  tray_.Add(window_, instance);
  return true;
}

void MainWindow::CreateControls(HINSTANCE instance) {
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                             WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance, nullptr);
  // Screen readers name a box by the label just before it among the window's children, so
  // each box's label is made right before it; the rest keep the table's order.
  std::vector<const layout::Control*> order;
  for (const layout::Control& design : layout::kControls) {
    if (design.labels != layout::Role::kStatic) continue;
    if (design.kind() == layout::Kind::kTextBox) {
      for (const layout::Control& label : layout::kControls)
        if (label.labels == design.role) order.push_back(&label);
    }
    order.push_back(&design);
  }
  for (const layout::Control* design : order) {
    ControlClass control_class = ClassOf(*design);
    std::wstring text = ToWide(design->text);
    HWND control = CreateWindowExW(control_class.ex_style, control_class.name, text.c_str(),
                                   WS_CHILD | WS_VISIBLE | control_class.style, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(design->id)),
                                   instance, nullptr);
    if (!control) continue;
    if (design->kind() == layout::Kind::kTextBox) SetWindowSubclass(control, BoxProc, 0, 0);
    if (HasTooltip(*design)) AddTooltip(*design);
    NameForScreenReaders(*design);
  }
}

void MainWindow::NameForScreenReaders(const layout::Control& design) {
  if (design.accessible_name)
    GiveAccessibleName(GetDlgItem(window_, design.id), ToWide(design.accessible_name));
}

void MainWindow::AddTooltip(const layout::Control& design) {
  if (!tooltip_) return;
  // The text comes with the form's next refresh.
  wchar_t empty[] = L"";
  for (TOOLINFOW tool : ToolsOf(window_, design)) {
    tool.lpszText = empty;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void MainWindow::PlaceTooltip(const layout::Control& design) {
  // Only the tool over the rectangle moves: a button's own tool is the button.
  TOOLINFOW tool = ToolsOf(window_, design).front();
  HWND control = GetDlgItem(window_, design.id);
  GetWindowRect(control, &tool.rect);
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&tool.rect), 2);
  SendMessageW(tooltip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::SetTooltip(const layout::Control& design, const std::string& tip) {
  std::wstring text = ToWide(tip);
  for (TOOLINFOW tool : ToolsOf(window_, design)) {
    tool.lpszText = text.data();
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

HWND MainWindow::Control(std::string_view name) const {
  for (const layout::Control& design : layout::kControls)
    if (name == design.name) return GetDlgItem(window_, design.id);
  return nullptr;
}

void MainWindow::ApplyDpi(UINT dpi, POINT top_left) {
  dpi_ = dpi;
  HFONT old_font = font_;
  std::map<std::wstring, HFONT> old_fallbacks;
  old_fallbacks.swap(fallback_fonts_);
  font_ = MakeFont(ControlFontFace(), dpi);
  for (const layout::Control& design : layout::kControls) ChooseFont(design);
  restore_.FollowOwner(font_, dpi);
  // The controls, and the restore window's, hold the new fonts now.
  if (old_font) DeleteObject(old_font);
  for (const auto& [face, font] : old_fallbacks) DeleteObject(font);
  Relayout(top_left);
  InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::ChooseFont(const layout::Control& design) {
  HWND control = GetDlgItem(window_, design.id);
  if (!control || !font_) return;
  std::wstring text = WindowText(control);
  HFONT font = font_;
  HDC dc = GetDC(control);
  if (!HasGlyphs(dc, font_, text)) {
    if (HFONT fallback = FallbackFontFor(text)) font = fallback;
  }
  ReleaseDC(control, dc);
  if (reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) != font)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HFONT MainWindow::FallbackFontFor(const std::wstring& text) {
  HDC dc = GetDC(window_);
  HFONT found = nullptr;
  // A face found before serves again while it has every character.
  for (const auto& [face, font] : fallback_fonts_) {
    if (HasGlyphs(dc, font, text)) {
      found = font;
      break;
    }
  }
  for (size_t i = 0; !found && i < FallbackFaces().size(); ++i) {
    const std::wstring& face = FallbackFaces()[i];
    if (fallback_fonts_.count(face)) continue;
    HFONT font = MakeFont(face, dpi_);
    if (!font) continue;
    // The font mapper answers a missing face with another: the face itself must have them.
    if (HasGlyphs(dc, font, text)) {
      fallback_fonts_[face] = font;
      found = font;
    } else {
      DeleteObject(font);
    }
  }
  ReleaseDC(window_, dc);
  return found;
}

void MainWindow::Relayout(POINT top_left) {
  fitted_layout::Fitted fitted =
      fitted_layout::Fit(static_cast<int>(dpi_), [this](const layout::Control& design, int wrap) {
        HWND control = GetDlgItem(window_, design.id);
        std::wstring text = WindowText(control);
        RECT rect{0, 0, wrap, 0};
        HDC dc = GetDC(control);
        HGDIOBJ old_font =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
        // As the label draws it: SS_NOPREFIX, and word breaks only in the one that wraps.
        DrawTextW(
            dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old_font);
        ReleaseDC(control, dc);
        return fitted_layout::TextSize{static_cast<int>(rect.right), static_cast<int>(rect.bottom)};
      });
  for (size_t i = 0; i < std::size(layout::kControls); ++i) {
    const layout::Control& design = layout::kControls[i];
    const fitted_layout::Rect& rect = fitted.rects[i];
    SetWindowPos(GetDlgItem(window_, design.id), nullptr, rect.left, rect.top, rect.width,
                 rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (HasTooltip(design)) PlaceTooltip(design);
  }
  SIZE size = WindowSizeFor(fitted.client_width, fitted.client_height, dpi_);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (IsIconic(window_) && GetWindowPlacement(window_, &placement)) {
    // Moving a minimized window would show it: its restored place takes the new size instead.
    RECT& normal = placement.rcNormalPosition;
    if (normal.right - normal.left != size.cx || normal.bottom - normal.top != size.cy) {
      normal.right = normal.left + size.cx;
      normal.bottom = normal.top + size.cy;
      placement.showCmd = SW_SHOWMINNOACTIVE;
      SetWindowPlacement(window_, &placement);
    }
  } else {
    SetWindowPos(window_, nullptr, top_left.x, top_left.y, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void MainWindow::CentreOnWorkArea() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT work{};
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor))
    work = monitor.rcWork;
  else
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame;
  GetWindowRect(window_, &frame);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int left = work.left + (work.right - work.left - width) / 2;
  int top = work.top + (work.bottom - work.top - height) / 2;
  SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
}

int MainWindow::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
  return static_cast<int>(msg.wParam);
}

void MainWindow::DispatchWaiting() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for Run, or whoever loops next
      return;
    }
    Dispatch(msg);
  }
}

void MainWindow::ShowRestore() {
  restore_.Open(window_, instance_, font_, dpi_);
}

void MainWindow::Dispatch(MSG& msg) {
  if (restore_.HandleDialogMessage(msg)) return;
  // Tab moves between the buttons as in a dialog.
  if (window_ && IsDialogMessageW(window_, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void MainWindow::Wake() {
  // From the form's other threads: the message is handled by the window's thread, also inside
  // the modal loops of the folder picker and the icon's menu.
  PostMessageW(window_, kWakeMessage, 0, 0);
}

std::string MainWindow::BrowseForFolder(const std::string& title) {
  std::wstring wide_title = ToWide(title);
  BROWSEINFOW browse{};
  browse.hwndOwner = window_;
  browse.pidlRoot = nullptr;  // the desktop
  browse.lpszTitle = wide_title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  if (!chosen) return "";
  std::wstring path = PathOfItem(chosen);
  CoTaskMemFree(chosen);
  return ToUtf8(path);
}

void MainWindow::EndProgram() {
  tray_.Remove();
  ExitProcess(0);
}

void MainWindow::Refresh() {
  bool relayout = false;
  for (const layout::Control& design : layout::kControls) {
    if (design.role == layout::Role::kStatic) continue;
    HWND control = GetDlgItem(window_, design.id);
    const std::string text = form_.Text(design.role);
    if (SetTextIfChanged(control, text)) {
      ChooseFont(design);
      relayout = relayout || design.kind() == layout::Kind::kLabel;
    }
    if (!HasTooltip(design)) continue;
    std::string tip = design.tooltip_is_text ? text : form_.Tooltip(design.role);
    std::string& shown = shown_tooltips_[design.id];
    if (tip != shown) {
      SetTooltip(design, tip);
      shown = std::move(tip);
    }
    if (layout::IsClickable(design.role) &&
        (IsWindowEnabled(control) != FALSE) != form_.Enabled(design.role))
      SetEnabled(control, form_.Enabled(design.role));
  }
  if (relayout) {
    RECT frame;
    GetWindowRect(window_, &frame);
    Relayout(POINT{frame.left, frame.top});
  }
  SetTextIfChanged(window_, form_.Caption());
  SyncTimer1();
  tray_.Refresh();
}

void MainWindow::SetEnabled(HWND control, bool enabled) {
  if (!enabled) {
    // As in a dialog, the focus moves on from a button that is greyed, so that the keyboard
    // keeps working; it comes back when the button does, unless it was moved meanwhile.
    if (GetFocus() == control) {
      greyed_with_focus_ = control;
      EnableWindow(control, FALSE);
      SetFocus(GetNextDlgTabItem(window_, control, FALSE));
      focus_while_greyed_ = GetFocus();
      return;
    }
    EnableWindow(control, FALSE);
    return;
  }
  EnableWindow(control, TRUE);
  if (greyed_with_focus_ != control) return;
  greyed_with_focus_ = nullptr;
  if (GetFocus() == focus_while_greyed_) SetFocus(control);
}

void MainWindow::Notify(const Notice& notice) {
  tray_.Notify(notice);
}

void MainWindow::SyncTimer1() {
  if (form_.Timer1Enabled() == timer1_running_) return;
  if (form_.Timer1Enabled())
    timer1_running_ = SetTimer(window_, kTimer1Id, kTimerIntervalMs, nullptr) != 0;
  else
    timer1_running_ = !KillTimer(window_, kTimer1Id);
}

void MainWindow::FocusControl() {
  // As in a dialog: back to the control that had the focus, else the first that takes it.
  if (focused_control_ && IsChild(window_, focused_control_)) {
    SetFocus(focused_control_);
    return;
  }
  for (const layout::Control& design : layout::kControls) {
    HWND candidate = GetDlgItem(window_, design.id);
    if ((GetWindowLongW(candidate, GWL_STYLE) & WS_TABSTOP) && IsWindowEnabled(candidate)) {
      SetFocus(candidate);
      return;
    }
  }
}

void MainWindow::DrawBrowseButton(const DRAWITEMSTRUCT& item) {
  RECT face = item.rcItem;
  bool pushed = item.itemState & ODS_SELECTED;
  FillRect(item.hDC, &face, browse_face_brush_);
  DrawEdge(item.hDC, &face, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (pushed) OffsetRect(&face, 1, 1);

  std::wstring text = WindowText(item.hwndItem);
  SetBkMode(item.hDC, TRANSPARENT);
  // The face is fixed, so its text is too: the theme's text colours are made for its faces.
  SetTextColor(item.hDC,
               ToColorRef(item.itemState & ODS_DISABLED ? kGreyedTextRgb : layout::kTextRgb));
  HGDIOBJ old_font = SelectObject(
      item.hDC, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &face,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(item.hDC, old_font);

  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -3, -3);
    DrawFocusRect(item.hDC, &focus);
  }
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (tray_.HandleMessage(message, wparam, lparam)) return 0;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        if (const layout::Control* design = layout::ControlWithId(LOWORD(wparam)))
          form_.Click(design->role);
        return 0;
      }
      break;
    case DM_GETDEFID:
      // IsDialogMessage asks this when Return or Enter is pressed and the focus is on no
      // default push button; it then clicks the button of this id.
      return MAKELRESULT(layout::ControlOf(layout::kDefaultButton)->id, DC_HASDEFID);
    case kWakeMessage:
      form_.HandleEvents();
      return 0;
    case WM_TIMER:
      if (wparam == kTimer1Id) form_.Timer1Tick();
      if (wparam == kTimer2Id) form_.Timer2Tick();
      return 0;
    case WM_CTLCOLORSTATIC: {
      // Labels on the form's background, the read-only boxes on their face; the text in the
      // colour for each, whatever the theme's.
      const layout::Control* design = DesignOf(reinterpret_cast<HWND>(lparam));
      if (!design) break;
      HDC dc = reinterpret_cast<HDC>(wparam);
      if (design->kind() == layout::Kind::kLabel) {
        SetTextColor(dc, ToColorRef(layout::kTextRgb));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(background_brush_);
      }
      if (design->kind() != layout::Kind::kTextBox) break;
      SetTextColor(dc, ToColorRef(layout::kBoxTextRgb));
      SetBkColor(dc, ToColorRef(layout::kBoxFaceRgb));
      return reinterpret_cast<LRESULT>(box_face_brush_);
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item.CtlType != ODT_BUTTON) break;
      DrawBrowseButton(item);
      return TRUE;
    }
    case WM_DPICHANGED: {
      const auto& suggested = *reinterpret_cast<const RECT*>(lparam);
      ApplyDpi(HIWORD(wparam), POINT{suggested.left, suggested.top});
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) focused_control_ = GetFocus();
      break;
    case WM_SETFOCUS:
      FocusControl();
      return 0;
    case WM_SIZE:
      // A minimized window cannot give its controls the focus, so it is given on restoring.
      if (wparam == SIZE_RESTORED && GetFocus() == window_) FocusControl();
      break;
    case WM_CLOSE:
      // Close button, Alt+F4, the system menu or the taskbar: the form ends the program.
      form_.QueryUnload();
      return 0;
    case WM_ENDSESSION:
      if (wparam) form_.QueryUnload();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}
