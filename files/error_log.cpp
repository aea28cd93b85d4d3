#include "files/error_log.h"

#include "platform/path.h"
#include "platform/text_encoding.h"

namespace {

// A longer log is not read to find its encoding: it is taken to be in the code page.
constexpr std::uint64_t kMaxLogBytesRead = 16 << 20;

bool HasNonAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Whether the log is UTF-8: it starts with a byte order mark, or it holds characters beyond
// ASCII and all of them are valid UTF-8 (the bytes of the single-byte code pages seldom are).
// A new, empty or ASCII log is in the code page, as older versions wrote it.
bool IsUtf8Log(FileSystem& fs, const std::string& path) {
  std::optional<std::string> content;
  if (CatchFailure([&] { content = fs.ReadFile(path, kMaxLogBytesRead); }) || !content)
    return false;
  if (content->rfind("\xEF\xBB\xBF", 0) == 0) return true;
  return HasNonAscii(*content) && IsValidUtf8(*content);
}

}  // namespace

ErrorLog::ErrorLog(FileSystem& fs, const ProgramFiles& files)
    : fs_(fs), files_(files), path_(JoinPath(files.folder(), "errorlog.txt")) {}

bool ErrorLog::LastEntryLost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_entry_lost_;
}

std::optional<Failure> ErrorLog::LastLoss() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_loss_;
}

void ErrorLog::AddToErrorLogs(const std::string& sText) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A log that is a link, or not this user's plain file, is refused by Append: the entry is
  // lost, and said to be.
  last_loss_ = CatchFailure([&] {
    // In the encoding the log is in already, so that it reads as one text. A character that
    // a code-page log cannot hold is written as its code point.
    std::string entry = sText + "\r\n";
    files_.MakeFolder(fs_);
    fs_.Append(path_, IsUtf8Log(fs_, path_) ? entry : Utf8ToCodePageOrEscapes(entry));
  });
  last_entry_lost_ = last_loss_.has_value();
}

std::string ErrorReport(const Failure& failure, const FormIdentity& form, const LocalTime& now) {
  return "Date & Time: " + RegionalDate(now) + " " + RegionalTime(now) + "\r\n" +
         "Form: " + form.name + "\r\n" + "Form Title: " + form.caption + "\r\n" +
         "Error Source: " + failure.source + "\r\n" + "Error #: " + std::to_string(failure.number) +
         "\r\n" + "Error Msg: " + failure.description + "\r\n";
}
