#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "files/program_files.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/file_system.h"

// "errorlog.txt" in the folder of the program's files (see ProgramFiles): only ever appended
// to, lines ended by CR LF, all in one encoding. A log keeps the one it has (UTF-8 or the
// system's code page); a new log is in the code page, as older versions wrote it.
class ErrorLog {
 public:
  ErrorLog(FileSystem& fs, const ProgramFiles& files);

  // Appends sText and CR LF. A log that cannot be written loses the entry; LastEntryLost
  // then says so, for the notification-area icon to tell.
  void AddToErrorLogs(const std::string& sText);
  // Whether the latest entry was lost: the log could not be written.
  bool LastEntryLost() const;
  // Why the latest entry was lost; nothing when it was not.
  std::optional<Failure> LastLoss() const;

  const std::string& path() const { return path_; }

 private:
  FileSystem& fs_;
  ProgramFiles files_;
  std::string path_;
  // The window's thread and the backups' both write entries.
  mutable std::mutex mutex_;
  bool last_entry_lost_ = false;
  std::optional<Failure> last_loss_;
};

// Who raised the failure, as the error report names it.
struct FormIdentity {
  std::string name;     // "FrmMain"
  std::string caption;  // the window's current caption
};

// The six-line error report, each line ended by CR LF; now is rendered in the regional forms.
std::string ErrorReport(const Failure& failure, const FormIdentity& form, const LocalTime& now);
