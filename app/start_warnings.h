#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/frm_main.h"
#include "app/notice.h"
#include "files/program_files.h"
#include "platform/clock.h"

// What makes a start less safe than it should be, told once the window is up, each in the
// error log and as a notice: the folder of the settings and the log when other users can write
// it (see ProgramFiles::OpenToOthers), and the warnings the front end passes in (a lock that
// another user's program holds). The folder is looked at and the log written on the backups'
// thread, never the window's.
void TellAtStart(FrmMain& form, Clock& clock, const ProgramFiles& files,
                 std::vector<Failure> warnings);

// The notice of one such warning: its text, whether its entry reached the log, and why not.
Notice StartWarningNotice(const Failure& warning, const std::optional<Failure>& log_loss,
                          const std::string& error_log);
