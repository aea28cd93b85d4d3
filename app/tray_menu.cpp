#include "app/tray_menu.h"

#include "app/backup_status.h"
#include "app/notice.h"

namespace tray_menu {
namespace {

// Whether anything is at path; a link counts, as the desktop follows it.
bool Exists(FileSystem& fs, const std::string& path) {
  try {
    return !path.empty() && fs.Kind(path) != EntryKind::kMissing;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace

State StateOf(const Item& item, const Context& context) {
  switch (item.command) {
    case Command::kRunNow:
      return {.enabled = !context.form.BackupRunning()};
    case Command::kRestore:
      // Backups are listed from the root; without one there is nothing to offer.
      return {.enabled = !context.form.Text1().empty()};
    case Command::kOpenBackupFolder:
      // As the latest look found it: the root's drive may not answer now.
      return {.enabled = !context.form.Text1().empty() && context.form.BackupRootSeen()};
    case Command::kOpenErrorLog:
      return {.enabled = Exists(context.fs, context.error_log)};
    case Command::kCatchUpAtStart:
      return {.checked = context.form.CatchUpAtStart()};
    case Command::kStartAtLogin:
      return {.checked = context.desktop.StartsAtLogin()};
    case Command::kSeparator:
    case Command::kShowWindow:
    case Command::kExit:
      break;
  }
  return {};
}

std::optional<Notice> Choose(Command command, const Context& context) {
  switch (command) {
    case Command::kShowWindow:
      context.desktop.ShowWindow();
      break;
    case Command::kRunNow:
      // A menu opened before the run began may still offer it.
      if (!context.form.BackupRunning()) context.form.Click(layout::Role::kRunNow);
      break;
    case Command::kRestore:
      context.desktop.ShowRestoreWindow();
      break;
    case Command::kOpenBackupFolder:
      context.desktop.Open(context.form.Text1());
      break;
    case Command::kOpenErrorLog:
      context.desktop.Open(context.error_log);
      break;
    case Command::kCatchUpAtStart:
      context.form.SetCatchUpAtStart(!context.form.CatchUpAtStart());
      break;
    case Command::kStartAtLogin:
      if (std::optional<Failure> failure =
              context.desktop.SetStartAtLogin(!context.desktop.StartsAtLogin()))
        return MenuFailureNotice(
            AsSentence("Start at login could not be changed: " + ShortReason(*failure)));
      break;
    case Command::kExit:
      // As a close of the window: the program ends at once.
      context.form.QueryUnload();
      break;
    case Command::kSeparator:
      break;
  }
  return std::nullopt;
}

}  // namespace tray_menu
