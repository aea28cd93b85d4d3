#include "app/win32/restore_window.h"

#include <commctrl.h>

#include "app/layout.h"
#include "app/restore_layout.h"

namespace {

using restore_layout::Role;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;

COLORREF ToColorRef(unsigned rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

bool SameRows(const std::vector<FrmRestore::Row>& a, const std::vector<FrmRestore::Row>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].when != b[i].when || a[i].size != b[i].size || a[i].check != b[i].check) return false;
  return true;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void SetTextIfChanged(HWND window, const std::string& utf8) {
  const std::wstring text = ToWide(utf8);
  if (WindowText(window) != text) SetWindowTextW(window, text.c_str());
}

void SetCell(HWND list, int row, int column, const std::string& utf8) {
  std::wstring text = ToWide(utf8);
  LVITEMW cell{};
  cell.iSubItem = column;
  cell.pszText = text.data();
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
}

}  // namespace

RestoreWindow::RestoreWindow(FrmMain& form, FileSystem& fs, Clock& clock)
    : form_(*this, form, fs, clock),
      background_brush_(CreateSolidBrush(ToColorRef(layout::kBackgroundRgb))) {}

RestoreWindow::~RestoreWindow() {
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  DeleteObject(background_brush_);
}

int RestoreWindow::Px(int twips) const {
  return layout::ToPixels(twips, static_cast<int>(dpi_));
}

HWND RestoreWindow::Control(std::string_view name) const {
  for (const restore_layout::Control& design : restore_layout::kControls)
    if (name == design.name) return GetDlgItem(window_, design.id);
  return nullptr;
}

bool RestoreWindow::Create(HWND owner, HINSTANCE instance) {
  // The list view is comctl32's: its class is registered by this call, wherever the program
  // started.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = background_brush_;
  window_class.lpszClassName = kRestoreWindowClassName;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return false;
  const std::wstring caption = ToWide(restore_layout::kCaption);
  if (!CreateWindowExW(kWindowExStyle, kRestoreWindowClassName, caption.c_str(), kWindowStyle,
                       CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, owner, nullptr, instance, this))
    return false;
  for (const restore_layout::Control& design : restore_layout::kControls) {
    const wchar_t* class_name = L"BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    switch (design.kind()) {
      case restore_layout::Kind::kList:
        class_name = WC_LISTVIEWW;
        style |= LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case restore_layout::Kind::kLabel:
        class_name = L"STATIC";
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case restore_layout::Kind::kButton:
        style |= WS_TABSTOP |
                 (design.role == restore_layout::kDefaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
    }
    const std::wstring text = ToWide(design.text);
    CreateWindowExW(ex_style, class_name, text.c_str(), style, 0, 0, 0, 0, window_,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(design.id)), instance, nullptr);
  }
  HWND list = Control(restore_layout::ControlOf(Role::kList)->name);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (int i = 0; i < static_cast<int>(std::size(restore_layout::kColumns)); ++i) {
    std::wstring title = ToWide(restore_layout::kColumns[i].title);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;  // sizes line up on the right
    column.pszText = title.data();
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&column));
  }
  return true;
}

void RestoreWindow::ApplyLook(HFONT font, UINT dpi) {
  dpi_ = dpi;
  for (const restore_layout::Control& design : restore_layout::kControls) {
    HWND control = GetDlgItem(window_, design.id);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowPos(control, nullptr, Px(design.left), Px(design.top), Px(design.width),
                 Px(design.height), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  HWND list = Control(restore_layout::ControlOf(Role::kList)->name);
  for (int i = 0; i < static_cast<int>(std::size(restore_layout::kColumns)); ++i)
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                 Px(restore_layout::kColumns[i].width));
  RECT frame{0, 0, Px(restore_layout::kClientWidth), Px(restore_layout::kClientHeight)};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

void RestoreWindow::FollowOwner(HFONT font, UINT dpi) {
  if (window_) ApplyLook(font, dpi);
}

bool RestoreWindow::Open(HWND owner, HINSTANCE instance, HFONT font, UINT dpi) {
  const bool first = !window_;
  if (first && !Create(owner, instance)) return false;
  if (first || dpi != dpi_) ApplyLook(font, dpi);
  if (!IsWindowVisible(window_)) {
    // Over the middle of the owner's work area, as a dialog opens.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{};
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &monitor))
      work = monitor.rcWork;
    RECT frame;
    GetWindowRect(window_, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0,
                 SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  SetFocus(Control(restore_layout::ControlOf(Role::kList)->name));
  form_.Load();
  return true;
}

bool RestoreWindow::HandleDialogMessage(MSG& msg) {
  return window_ && IsWindowVisible(window_) &&
         (msg.hwnd == window_ || IsChild(window_, msg.hwnd)) && IsDialogMessageW(window_, &msg);
}

bool RestoreWindow::Confirm(const std::string& question) {
  const std::wstring text = ToWide(question);
  const std::wstring caption = ToWide(restore_layout::kCaption);
  return MessageBoxW(window_, text.c_str(), caption.c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void RestoreWindow::Refresh() {
  if (!window_) return;
  refreshing_ = true;
  HWND list = Control(restore_layout::ControlOf(Role::kList)->name);
  if (!SameRows(shown_rows_, form_.Rows())) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    int index = 0;
    for (const FrmRestore::Row& row : form_.Rows()) {
      std::wstring when = ToWide(row.when);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = index;
      item.pszText = when.data();
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      SetCell(list, index, 1, row.size);
      SetCell(list, index, 2, row.check);
      ++index;
    }
    shown_rows_ = form_.Rows();
  }
  const int shown =
      static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  const std::optional<std::size_t> selected = form_.Selected();
  const int wanted = selected ? static_cast<int>(*selected) : -1;
  if (shown != wanted) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    if (wanted >= 0) {
      state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(wanted),
                   reinterpret_cast<LPARAM>(&state));
    }
  }
  for (const restore_layout::Control& design : restore_layout::kControls) {
    HWND control = GetDlgItem(window_, design.id);
    if (design.kind() == restore_layout::Kind::kLabel)
      SetTextIfChanged(control, form_.Text(design.role));
    if (design.kind() != restore_layout::Kind::kButton) continue;
    const bool enabled = form_.Enabled(design.role);
    if ((IsWindowEnabled(control) != FALSE) == enabled) continue;
    // As in a dialog, the focus moves on from a button that is greyed.
    if (!enabled && GetFocus() == control) SetFocus(list);
    EnableWindow(control, enabled);
  }
  refreshing_ = false;
}

void RestoreWindow::Hide() {
  if (window_) ShowWindow(window_, SW_HIDE);
}

void RestoreWindow::TakeSelection() {
  HWND list = Control(restore_layout::ControlOf(Role::kList)->name);
  const int row =
      static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  form_.Select(row < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(row)));
}

LRESULT CALLBACK RestoreWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<RestoreWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<RestoreWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT RestoreWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Escape comes from the dialog manager as IDCANCEL.
      if (LOWORD(wparam) == IDCANCEL) {
        form_.Click(restore_layout::kCancelButton);
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED) {
        if (const restore_layout::Control* design = restore_layout::ControlWithId(LOWORD(wparam)))
          form_.Click(design->role);
        return 0;
      }
      break;
    case DM_GETDEFID:
      return MAKELRESULT(restore_layout::ControlOf(restore_layout::kDefaultButton)->id,
                         DC_HASDEFID);
    case WM_NOTIFY: {
      const auto& header = *reinterpret_cast<const NMHDR*>(lparam);
      if (header.idFrom == static_cast<UINT_PTR>(restore_layout::ControlOf(Role::kList)->id) &&
          header.code == LVN_ITEMCHANGED && !refreshing_) {
        const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lparam);
        if ((change.uChanged & LVIF_STATE) &&
            ((change.uNewState ^ change.uOldState) & LVIS_SELECTED))
          TakeSelection();
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      // The status shows the window's background, as the main window's labels do.
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(background_brush_);
    case WM_CLOSE:
      form_.Click(restore_layout::kCancelButton);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}
