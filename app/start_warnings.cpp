/*
 * Turns start warnings into error log entries and notices: a job given to StartAfterRuns logs each
 * one, and the function it returns shows the notices.
 */
#include "app/start_warnings.h"

#include <memory>

#include "files/error_log.h"

void TellAtStart(FrmMain& form, Clock& clock, const ProgramFiles& files,
                 std::vector<Failure> warnings) {
  const FormIdentity identity = form.Form();
  form.StartAfterRuns([&form, &clock, files, identity, warnings = std::move(warnings)]() mutable {
    // Goes in front, so an open folder is logged and shown before the warnings passed in.
    if (std::optional<Failure> open = files.OpenToOthers())
      warnings.insert(warnings.begin(), *open);
    // Shared, because the returned function still needs the notices after the job's locals are
    // gone.
    auto notices = std::make_shared<std::vector<Notice>>();
    for (const Failure& warning : warnings) {
      form.Log().AddToErrorLogs(ErrorReport(warning, identity, clock.Now()));
      // LastLoss is asked right after this warning's own log write, before the next one can change
      // the answer.
      notices->push_back(StartWarningNotice(warning, form.Log().LastLoss(), form.Log().path()));
    }
    return [&form, notices] {
      for (const Notice& notice : *notices) form.Notify(notice);
    };
  });
}

Notice StartWarningNotice(const Failure& warning, const std::optional<Failure>& log_loss,
                          const std::string& error_log) {
  // Built by appending: GCC 12 at -O3 warns, wrongly, of overlapping copies in "text" + string.
  std::string text = "Warning: ";
  text += FailureText(warning);
  Notice notice{AsSentence(std::move(text)), Notice::Severity::kWarning, {}};
  notice.text += ' ';
  if (log_loss) {
    // The refusal of a planted log is said here, since the log cannot say it.
    std::string lost = "The error log cannot be written: ";
    lost += FailureText(*log_loss);
    notice.text += AsSentence(std::move(lost));
  } else {
    notice.text += "Details are in errorlog.txt.";
    // Without a log loss only: a notice saying the log cannot be written offers no action to open
    // it.
    notice.action = Notice::Action{kOpenErrorLog, error_log, Notice::Action::Target::kFile};
  }
  return notice;
}
