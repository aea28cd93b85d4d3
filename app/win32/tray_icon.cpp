#include "app/win32/tray_icon.h"

#include <objbase.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/layout.h"
#include "app/win32/resource_ids.h"
#include "platform/autostart.h"

namespace {

constexpr UINT kIconId = 1;
constexpr COLORREF kKey = RGB(255, 0, 255);  // the background the mark is painted on

std::string ExecutablePath() {
  std::vector<wchar_t> path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return ToUtf8(std::wstring(path.data(), length));
}

// Copies text into a fixed field, cut to fit without splitting a surrogate pair.
template <size_t N>
void CopyInto(wchar_t (&field)[N], const std::string& utf8) {
  std::wstring text = ToWide(utf8);
  size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) --length;
  std::fill(std::begin(field), std::end(field), L'\0');
  text.copy(field, length);
}

// The icon's pixels as top-down 32-bit BGRA; a mask gives opacity to icons without alpha.
std::vector<DWORD> PixelsOf(HICON icon, int& size) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  size = bitmap.bmWidth;
  std::vector<DWORD> pixels(static_cast<size_t>(size) * size, 0);
  BITMAPINFO format{};
  format.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  bool read = info.hbmColor && GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size),
                                         pixels.data(), &format, DIB_RGB_COLORS) == size;
  if (read && std::none_of(pixels.begin(), pixels.end(), [](DWORD p) { return p >> 24; })) {
    std::vector<DWORD> mask(pixels.size(), 0);
    GetDIBits(screen, info.hbmMask, 0, static_cast<UINT>(size), mask.data(), &format,
              DIB_RGB_COLORS);
    for (size_t i = 0; i < pixels.size(); ++i)
      if ((mask[i] & 0xFFFFFF) == 0) pixels[i] |= 0xFF000000;
  }
  ReleaseDC(nullptr, screen);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (!read) pixels.clear();
  return pixels;
}

// The mark of a look in the lower right corner, painted by GDI on the key colour.
void PaintMark(HDC dc, int size, IconLook look) {
  const int left = size * 45 / 100, top = size * 45 / 100, right = size - 1, bottom = size - 1;
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  if (look == IconLook::kWarning) {
    // A yellow triangle edged in red, with a red bar: something needs a look.
    pen = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
    brush = CreateSolidBrush(RGB(255, 210, 0));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    const int middle = (left + right) / 2;
    POINT triangle[] = {{middle, top}, {right, bottom}, {left, bottom}};
    Polygon(dc, triangle, 3);
    const int height = bottom - top;
    RECT bar{middle - std::max(1, size / 32), top + height * 35 / 100,
             middle + std::max(1, size / 32) + 1, top + height * 65 / 100};
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    FillRect(dc, &bar, red);
    RECT dot{bar.left, top + height * 75 / 100, bar.right,
             top + height * 75 / 100 + bar.right - bar.left};
    FillRect(dc, &dot, red);
    DeleteObject(red);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
  } else if (look == IconLook::kBusy) {
    // A blue dot edged in white: a backup is being made.
    pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    brush = CreateSolidBrush(RGB(0, 90, 220));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    Ellipse(dc, left + 1, top + 1, right + 1, bottom + 1);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
  }
  if (pen) DeleteObject(pen);
  if (brush) DeleteObject(brush);
}

// A copy of the program icon with the mark of look over it; nullptr when it cannot be made.
HICON Marked(HICON program_icon, IconLook look) {
  int size = 0;
  std::vector<DWORD> pixels = PixelsOf(program_icon, size);
  if (pixels.empty()) return nullptr;
  BITMAPINFO format{};
  format.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  if (look != IconLook::kNormal) {
    // GDI leaves alpha undefined where it paints, so the mark is painted apart and laid over
    // the icon opaque wherever it differs from the key colour.
    void* bits = nullptr;
    HBITMAP canvas = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!canvas) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, canvas);
    RECT all{0, 0, size, size};
    HBRUSH key = CreateSolidBrush(kKey);
    FillRect(dc, &all, key);
    DeleteObject(key);
    PaintMark(dc, size, look);
    GdiFlush();
    const DWORD* mark = static_cast<const DWORD*>(bits);
    const DWORD key_pixel = (GetRValue(kKey) << 16) | (GetGValue(kKey) << 8) | GetBValue(kKey);
    for (size_t i = 0; i < pixels.size(); ++i)
      if ((mark[i] & 0xFFFFFF) != key_pixel) pixels[i] = mark[i] | 0xFF000000;
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(canvas);
  }
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color) return nullptr;
  std::copy(pixels.begin(), pixels.end(), static_cast<DWORD*>(bits));
  // Opacity comes from the alpha channel; the mask, all clear, only has to be there.
  std::vector<BYTE> mask_bits(static_cast<size_t>((size + 15) / 16 * 2 * size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, mask_bits.data());
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

}  // namespace

TrayIcon::TrayIcon(FrmMain& form, FileSystem& fs, Clock& clock, std::string error_log,
                   std::function<void()> show_restore)
    : form_(form),
      fs_(fs),
      clock_(clock),
      error_log_(std::move(error_log)),
      show_restore_(std::move(show_restore)),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {
  data_.cbSize = sizeof data_;
  data_.uID = kIconId;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data_.uCallbackMessage = kCallbackMessage;
}

TrayIcon::~TrayIcon() {
  Remove();
  for (HICON icon : looks_)
    if (icon) DestroyIcon(icon);
}

bool TrayIcon::Add(HWND window, HINSTANCE instance) {
  data_.hWnd = window;
  HICON program_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_PROGRAM),
                                                     IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON), 0));
  // A program built without its resources, as the tests are, shows the system's own.
  HICON source = program_icon ? program_icon : LoadIconW(nullptr, IDI_APPLICATION);
  for (IconLook look : {IconLook::kNormal, IconLook::kWarning, IconLook::kBusy})
    looks_[static_cast<size_t>(look)] = Marked(source, look);
  if (program_icon) DestroyIcon(program_icon);
  Refresh();
  return AddToShell();
}

bool TrayIcon::AddToShell() {
  // A "TaskbarCreated" may come while the shell still has the icon (it refused the add then):
  // the icon is brought up to date instead, and taken out and added again if that fails too.
  added_ = Send(NIM_ADD, data_) || Send(NIM_MODIFY, data_);
  if (!added_) {
    Send(NIM_DELETE, data_);
    added_ = Send(NIM_ADD, data_);
  }
  if (!added_) return false;
  NOTIFYICONDATAW version = data_;
  version.uVersion = NOTIFYICON_VERSION_4;
  version_4_ = Send(NIM_SETVERSION, version);
  return true;
}

void TrayIcon::Remove() {
  if (added_) Send(NIM_DELETE, data_);
  added_ = false;
}

bool TrayIcon::Send(DWORD message, const NOTIFYICONDATAW& data) {
  last_ = data;
  return Shell_NotifyIconW(message, &last_) != FALSE;
}

void TrayIcon::Refresh() {
  const LocalTime now = clock_.Now();
  NOTIFYICONDATAW shown = data_;
  CopyInto(shown.szTip, form_.Status().Tooltip(now));
  HICON look = LookIcon(form_.Status().Look(now));
  shown.hIcon = look ? look : LookIcon(IconLook::kNormal);
  bool changed = shown.hIcon != data_.hIcon || std::wstring(shown.szTip) != data_.szTip;
  data_ = shown;
  if (changed && added_) Send(NIM_MODIFY, data_);
}

void TrayIcon::Notify(const Notice& notice) {
  if (!added_) return;
  NOTIFYICONDATAW balloon = data_;
  balloon.uFlags = NIF_INFO | NIF_SHOWTIP;
  CopyInto(balloon.szInfoTitle, layout::kDesignCaption);
  CopyInto(balloon.szInfo, notice.text);
  balloon.dwInfoFlags = notice.severity == Notice::Severity::kFailure   ? NIIF_ERROR
                        : notice.severity == Notice::Severity::kWarning ? NIIF_WARNING
                                                                        : NIIF_INFO;
  // A new balloon replaces the one shown: a click then belongs to it.
  balloon_action_ = notice.action;
  Send(NIM_MODIFY, balloon);
  last_balloon_ = balloon;
}

bool TrayIcon::StillThere(FileSystem& fs, const Notice::Action& action) {
  EntryKind kind = EntryKind::kMissing;
  if (action.path.empty() || CatchFailure([&] { kind = fs.Kind(action.path); })) return false;
  if (kind == EntryKind::kLink) return true;
  return kind ==
         (action.target == Notice::Action::Target::kFolder ? EntryKind::kFolder : EntryKind::kFile);
}

void TrayIcon::OpenBalloonAction() {
  if (!balloon_action_) return;
  opener_.Post([this, action = *balloon_action_] {
    if (!StillThere(fs_, action)) return;
    // The shell's verbs may use COM on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Open(action.path);
    if (SUCCEEDED(com)) CoUninitialize();
  });
}

bool TrayIcon::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // The shell started again, or a notification area appeared: the icon goes (back) in.
    if (data_.hWnd) AddToShell();
    return true;
  }
  if (message == WM_COMMAND && lparam == 0 && HIWORD(wparam) == 0) {
    if (const tray_menu::Item* item = tray_menu::ItemWithId(LOWORD(wparam))) {
      if (std::optional<Notice> notice = tray_menu::Choose(item->command, MenuContext()))
        Notify(*notice);
      return true;
    }
  }
  if (message != kCallbackMessage) return false;
  // Version 4 puts the event in the low word and the anchor point in wparam; before it,
  // lparam is the mouse message and the point is the cursor's.
  UINT event = version_4_ ? LOWORD(lparam) : static_cast<UINT>(lparam);
  POINT at{};
  if (version_4_)
    at = POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
  else
    GetCursorPos(&at);
  if (event == NIN_SELECT || event == NIN_KEYSELECT || (!version_4_ && event == WM_LBUTTONUP))
    ShowWindow();
  if (version_4_ ? event == WM_CONTEXTMENU : event == WM_RBUTTONUP) ShowMenu(at);
  if (event == NIN_BALLOONUSERCLICK) {
    OpenBalloonAction();
    balloon_action_.reset();
  }
  // A balloon that timed out or was closed takes its action along.
  if (event == NIN_BALLOONTIMEOUT || event == NIN_BALLOONHIDE) balloon_action_.reset();
  return true;
}

HMENU TrayIcon::MakeMenu() {
  const tray_menu::Context context = MenuContext();
  HMENU menu = CreatePopupMenu();
  for (const tray_menu::Item& item : tray_menu::kItems) {
    if (item.separator()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const tray_menu::State state = tray_menu::StateOf(item, context);
    UINT flags = MF_STRING | (state.enabled ? MF_ENABLED : MF_GRAYED);
    if (item.checkable) flags |= state.checked ? MF_CHECKED : MF_UNCHECKED;
    AppendMenuW(menu, flags, item.id, ToWide(item.text).c_str());
  }
  return menu;
}

tray_menu::Context TrayIcon::MenuContext() {
  return {form_, fs_, error_log_, *this};
}

void TrayIcon::ShowWindow() {
  HWND window = data_.hWnd;
  ::ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window);
}

void TrayIcon::ShowRestoreWindow() {
  show_restore_();
}

void TrayIcon::Open(const std::string& path) {
  std::wstring wide = ToWide(path);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool TrayIcon::StartsAtLogin() {
  return ::StartsAtLogin(ExecutablePath());
}

std::optional<Failure> TrayIcon::SetStartAtLogin(bool on) {
  return ::SetStartAtLogin(ExecutablePath(), on);
}

void TrayIcon::ShowMenu(POINT at) {
  HMENU menu = MakeMenu();
  // Without the window in front the menu would stay open when the user clicks elsewhere.
  SetForegroundWindow(data_.hWnd);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenu(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, data_.hWnd,
                 nullptr);
  PostMessageW(data_.hWnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
}
