#pragma once

#include <optional>
#include <string>

#include "app/frm_main.h"

// The notification-area icon's menu: the one description of its items, their states and what
// choosing one does. Front ends build their native menu by walking kItems, take each item's
// state from StateOf as the menu opens and hand a choice to Choose.
namespace tray_menu {

enum class Command {
  kSeparator,
  kShowWindow,
  kRunNow,
  kRestore,
  kOpenBackupFolder,
  kOpenErrorLog,
  kCatchUpAtStart,
  kStartAtLogin,
  kExit,
};

struct Item {
  Command command;
  unsigned id;       // its Win32 menu command id, apart from the window's control ids; 0 for none
  const char* text;  // nullptr for a separator
  bool checkable = false;

  constexpr bool separator() const { return command == Command::kSeparator; }
};

// clang-format off
inline constexpr Item kItems[] = {
    {Command::kShowWindow,       0x7101, "Show window"},
    {Command::kRunNow,           0x7102, "Run Now"},
    {Command::kRestore,          0x7108, "Restore\u2026"},
    {Command::kOpenBackupFolder, 0x7103, kOpenBackupFolder},
    {Command::kOpenErrorLog,     0x7104, kOpenErrorLog},
    {Command::kSeparator,        0,      nullptr},
    {Command::kCatchUpAtStart,   0x7105, "Back up a missed night at start", true},
    {Command::kStartAtLogin,     0x7106, "Start at login",                  true},
    {Command::kSeparator,        0,      nullptr},
    {Command::kExit,             0x7107, "Exit"},
};
// clang-format on

// The row of a command other than kSeparator.
constexpr const Item& ItemOf(Command command) {
  for (const Item& item : kItems)
    if (item.command == command) return item;
  return kItems[0];  // not reached: every command has its row (checked below)
}

// The row with this Win32 menu command id, or nullptr; never a separator.
constexpr const Item* ItemWithId(unsigned id) {
  for (const Item& item : kItems)
    if (!item.separator() && item.id == id) return &item;
  return nullptr;
}

constexpr bool EveryCommandOnceAndIdsUnique() {
  for (const Item& a : kItems) {
    if (a.separator() != (a.text == nullptr) || a.separator() != (a.id == 0)) return false;
    for (const Item& b : kItems)
      if (&a != &b && !a.separator() && (a.command == b.command || a.id == b.id)) return false;
  }
  for (Command command :
       {Command::kShowWindow, Command::kRunNow, Command::kRestore, Command::kOpenBackupFolder,
        Command::kOpenErrorLog, Command::kCatchUpAtStart, Command::kStartAtLogin, Command::kExit})
    if (ItemOf(command).command != command) return false;
  return true;
}
static_assert(EveryCommandOnceAndIdsUnique(), "each command has one row; ids differ");

// What the commands reach beyond the form: the front end's window and desktop, and the entry
// that starts the running program at login.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Brings the window to the front, restored.
  virtual void ShowWindow() = 0;
  // Opens the restore window, or brings it to the front, its list read anew.
  virtual void ShowRestoreWindow() = 0;
  // Opens a file or folder as the desktop does for a double click.
  virtual void Open(const std::string& path) = 0;
  virtual bool StartsAtLogin() = 0;
  virtual std::optional<Failure> SetStartAtLogin(bool on) = 0;
};

// Everything the menu reads and acts on.
struct Context {
  FrmMain& form;
  FileSystem& fs;
  const std::string& error_log;  // the path of the program's error log
  Desktop& desktop;
};

struct State {
  bool enabled = true;
  bool checked = false;  // only ever true for a checkable item
  bool operator==(const State&) const = default;
};

// The item's state for a menu that opens now.
State StateOf(const Item& item, const Context& context);

// Runs the command of a choice from the menu; the notice to show the user when it failed.
// A checkable item turns its setting over from what it is now.
std::optional<Notice> Choose(Command command, const Context& context);

}  // namespace tray_menu
