#include "files/error_log.h"

#include "platform/path.h"
#include "platform/text_encoding.h"

ErrorLog::ErrorLog(FileSystem& fs, const ProgramFiles& files)
    : fs_(fs), files_(files), path_(JoinPath(files.folder(), "errorlog.txt")) {}

void ErrorLog::AddToErrorLogs(const std::string& sText) {
  last_entry_lost_ = true;
  try {
    // In the system's code page like the rest of the log, unless a character has no place in
    // it (a folder name in another script): then that entry is written in UTF-8.
    std::string entry = sText + "\r\n";
    files_.MakeFolder(fs_);
    fs_.Append(path_, Utf8ToCodePage(entry).value_or(entry));
    last_entry_lost_ = false;
  } catch (const Failure&) {
  }
}

std::string ErrorReport(const Failure& failure, const FormIdentity& form, const LocalTime& now) {
  return "Date & Time: " + RegionalDate(now) + " " + RegionalTime(now) + "\r\n" +
         "Form: " + form.name + "\r\n" + "Form Title: " + form.caption + "\r\n" +
         "Error Source: " + failure.source + "\r\n" + "Error #: " + std::to_string(failure.number) +
         "\r\n" + "Error Msg: " + failure.description + "\r\n";
}
