#include "app/notice.h"

#include <string_view>

#include "app/backup_status.h"
#include "backup/mod_file_copy.h"
#include "platform/path.h"

namespace {

// The longest reason a notice shows, in bytes, with the "…" that marks a cut; a notice is a
// line or two, not the error report.
constexpr std::size_t kNoticeReasonBytes = 90;
constexpr char kEllipsis[] = "\u2026";

// The full stops of the scripts the OS's messages come in: ". 。 ． ｡".
constexpr std::string_view kFullStops[] = {".", "\u3002", "\uff0e", "\uff61"};
// The other marks that end a sentence: "! ? … ！ ？ ‼ ⁇ ⁈ ⁉ । ۔ ؟ ;".
constexpr std::string_view kOtherTerminal[] = {
    "!",      "?",      "\u2026", "\uff01", "\uff1f", "\u203c", "\u2047",
    "\u2048", "\u2049", "\u0964", "\u06d4", "\u061f", "\u037e",
};
// Marks that may close a sentence after its stop: quotes and brackets.
constexpr std::string_view kClosing[] = {
    "\"",
    "'",
    ")",
    "]",
    "\u201d" /* ” */,
    "\u2019" /* ’ */,
    "\u00bb" /* » */,
    "\u300d" /* 」 */,
    "\u300f" /* 』 */,
    "\uff09" /* ） */,
    "\u3011" /* 】 */,
};

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The mark of the list that text ends in, or none.
template <size_t N>
std::string_view EndingOf(std::string_view text, const std::string_view (&marks)[N]) {
  for (std::string_view mark : marks)
    if (text.size() >= mark.size() && text.substr(text.size() - mark.size()) == mark) return mark;
  return {};
}

std::string WithoutTrailingSpace(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text;
}

// Text cut to max_bytes, the cut marked by "…".
std::string CutEnd(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  return std::string(Utf8Head(text, max_bytes - (sizeof kEllipsis - 1))) + kEllipsis;
}

// The file a temporary one of a run stands for: "/b/database.vrk" for
// "/b/database.vrk.4711-9f3e0c.partial", which would mean nothing to the user. Other paths as
// they are.
std::string StoodFor(const std::string& path) {
  std::string_view rest = path;
  bool temporary = false;
  for (std::string_view suffix : {kPartialSuffix, kSnapshotSuffix})
    if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
      rest.remove_suffix(suffix.size());
      temporary = true;
      break;
    }
  if (!temporary) return path;
  // ".<process id>-<random>"
  const std::size_t dot = rest.rfind('.');
  const std::size_t dash = rest.rfind('-');
  if (dot == std::string_view::npos || dash == std::string_view::npos || dash < dot + 2 ||
      dash + 1 == rest.size())
    return path;
  const std::string_view pid = rest.substr(dot + 1, dash - dot - 1);
  const std::string_view random = rest.substr(dash + 1);
  const auto all_of = [](std::string_view text, const char* set) {
    return text.find_first_not_of(set) == std::string_view::npos;
  };
  if (!all_of(pid, "0123456789") || !all_of(random, "0123456789abcdefABCDEF")) return path;
  return std::string(rest.substr(0, dot));
}

std::optional<Notice::Action> LogAction(bool logged, const std::string& error_log) {
  if (!logged || error_log.empty()) return std::nullopt;
  return Notice::Action{kOpenErrorLog, error_log, Notice::Action::Target::kFile};
}

std::string WhereDetailsAre(bool logged) {
  return logged ? "Details are in errorlog.txt." : AsSentence(kLogNotWritable);
}

// "kept a folder: <the first reason> (and 2 more)": what a cleanup was refused or failed at,
// the first in full, the others counted; the log holds them all.
std::string KeptText(const std::vector<Failure>& kept) {
  std::string text = "kept a folder: " + WithoutFullStops(FailureText(kept.front()));
  if (kept.size() > 1) text += " (and " + std::to_string(kept.size() - 1) + " more)";
  return text;
}

// Sentences are put together by appending: GCC 12 at -O3 takes a literal put in front of a
// temporary string for an overlapping copy (-Wrestrict).
void Join(std::string& text, const std::string& sentence) {
  text += ' ';
  text += sentence;
}

// opening followed by what the cleanup kept.
std::string CleanupText(const char* opening, const std::vector<Failure>& kept) {
  std::string text = opening;
  text += KeptText(kept);
  return text;
}

}  // namespace

std::string WithoutFullStops(std::string text) {
  for (bool trimmed = true; trimmed;) {
    text = WithoutTrailingSpace(std::move(text));
    const std::string_view stop = EndingOf(text, kFullStops);
    text.resize(text.size() - stop.size());
    trimmed = !stop.empty();
  }
  return text;
}

std::string_view Utf8Head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && IsUtf8Continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string AsSentence(std::string text) {
  text = WithoutTrailingSpace(std::move(text));
  if (text.empty()) return text;
  std::string_view rest = text;
  for (std::string_view c = EndingOf(rest, kClosing); !c.empty(); c = EndingOf(rest, kClosing))
    rest.remove_suffix(c.size());
  if (EndingOf(rest, kFullStops).empty() && EndingOf(rest, kOtherTerminal).empty()) text += '.';
  return text;
}

std::string ShortPath(const std::string& path, std::size_t max_bytes) {
  if (path.size() <= max_bytes) return path;
  const std::string folder = ParentFolder(path);
  if (folder.empty() || folder.size() >= path.size()) return CutEnd(path, max_bytes);
  // The name with the separator before it, and its folder's name too where that fits: the
  // backup folder a copy is in tells more than the folders above it.
  std::size_t tail_at = folder.size();
  const std::string above = ParentFolder(folder);
  const std::size_t mark = sizeof kEllipsis - 1;
  if (!above.empty() && above.size() < folder.size() &&
      path.size() - above.size() + mark <= max_bytes)
    tail_at = above.size();
  const std::string tail = path.substr(tail_at);
  const std::size_t room = max_bytes > tail.size() + mark ? max_bytes - tail.size() - mark : 0;
  return std::string(Utf8Head(path, room)) + kEllipsis + tail;
}

std::string FailureText(const Failure& failure) {
  std::string reason = WithoutTrailingSpace(failure.reason);
  if (reason.empty()) reason = WithoutTrailingSpace(failure.description);
  if (reason.empty()) reason = failure.source;
  if (failure.paths.empty() || failure.paths.front().empty())
    return CutEnd(reason, kNoticeReasonBytes);
  // The first path is the one the operation was about: the database a copy read, the folder
  // it made.
  const std::string& path = failure.paths.front();
  const std::size_t quoted = reason.find(path);
  if (quoted != std::string::npos) {
    // The program's own words name it already ("the backup folder "/m" does not exist").
    const std::string shown = ShortPath(path);
    reason.replace(quoted, path.size(), shown);
    return CutEnd(reason, kNoticeReasonBytes + shown.size());
  }
  return ShortPath(StoodFor(path)) + ": " + CutEnd(reason, kNoticeReasonBytes);
}

Notice FailedRunNotice(const Failure& failure, bool logged, const std::string& error_log,
                       const std::vector<Failure>& cleanup_kept) {
  std::string text = AsSentence("Backup failed: " + FailureText(failure));
  if (!cleanup_kept.empty()) Join(text, AsSentence(CleanupText("The cleanup also ", cleanup_kept)));
  Join(text, WhereDetailsAre(logged));
  return {text, Notice::Severity::kFailure, LogAction(logged, error_log)};
}

Notice MadeBackupNotice(const std::string& root, const std::string& folder_name) {
  std::optional<Notice::Action> action;
  const std::string folder = folder_name.empty() ? root : JoinPath(root, folder_name);
  if (!folder.empty())
    action = Notice::Action{kOpenBackupFolder, folder, Notice::Action::Target::kFolder};
  return {"Backup made: " + folder_name, Notice::Severity::kInfo, action};
}

Notice WarnedBackupNotice(const std::string& root, const std::string& folder_name,
                          const Failure& warning) {
  Notice notice = MadeBackupNotice(root, folder_name);
  notice.text = AsSentence("Backup made with a warning: " + folder_name + ": " + warning.reason);
  notice.severity = Notice::Severity::kWarning;
  return notice;
}

Notice CleanupKeptNotice(const std::string& root, const std::string& folder_name,
                         const std::optional<Failure>& warning, const std::vector<Failure>& kept,
                         bool logged, const std::string& error_log) {
  Notice notice = warning ? WarnedBackupNotice(root, folder_name, *warning)
                          : MadeBackupNotice(root, folder_name);
  if (warning)
    Join(notice.text, AsSentence(CleanupText("The cleanup also ", kept)));
  else
    notice.text = AsSentence(CleanupText("Backup made, but the cleanup ", kept));
  Join(notice.text, WhereDetailsAre(logged));
  notice.severity = Notice::Severity::kWarning;
  if (std::optional<Notice::Action> log = LogAction(logged, error_log)) notice.action = log;
  return notice;
}

Notice DamagedCopyNotice(const std::string& folder_name, bool logged,
                         const std::string& error_log) {
  return {DamagedBackupNotice(folder_name), Notice::Severity::kFailure,
          LogAction(logged, error_log)};
}

Notice UnreadableCopyNotice(const std::string& folder_name, bool logged,
                            const std::string& error_log) {
  return {UnreadableBackupNotice(folder_name), Notice::Severity::kFailure,
          LogAction(logged, error_log)};
}

Notice UncheckableCopyNotice(const std::string& folder_name, bool logged,
                             const std::string& error_log) {
  return {UncheckableBackupNotice(folder_name), Notice::Severity::kFailure,
          LogAction(logged, error_log)};
}

Notice UnsavedChoiceNotice(const Failure& failure, const std::string& error_log) {
  return {UnsavedChoiceText(failure), Notice::Severity::kFailure, LogAction(true, error_log)};
}

Notice RestoreFailedNotice(const std::string& text, bool logged, const std::string& error_log) {
  return {text, Notice::Severity::kFailure, LogAction(logged, error_log)};
}

Notice RestoredNotice(const std::string& text, const std::string& database_folder) {
  std::optional<Notice::Action> action;
  if (!database_folder.empty())
    action = Notice::Action{kOpenDatabaseFolder, database_folder, Notice::Action::Target::kFolder};
  return {text, Notice::Severity::kInfo, action};
}

Notice MenuFailureNotice(const std::string& text) {
  return {text, Notice::Severity::kFailure, std::nullopt};
}
