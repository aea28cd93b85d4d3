#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

// A desktop notification as the form decides it, free of any toolkit: its text, how grave it
// is, and what a click on it opens. Every notice the program shows is made here.
struct Notice {
  enum class Severity {
    kInfo,
    kWarning,  // it happened, but not as well as it should have: shown with a warning icon
    kFailure,  // something did not happen that should have: shown as critical, or as an error
  };
  // What a click on the notice, or on its button, does: opens a file or folder in the
  // desktop's own program for it. A path, never a command line.
  struct Action {
    // What the path should be when clicked: a file or folder that is something else by then
    // is not opened.
    enum class Target { kFile, kFolder };
    std::string label;  // the button's text: "Open error log"
    std::string path;
    Target target = Target::kFile;
    bool operator==(const Action&) const = default;
  };

  std::string text;
  Severity severity = Severity::kInfo;
  std::optional<Action> action;
  bool operator==(const Notice&) const = default;
};

inline constexpr char kOpenErrorLog[] = "Open error log";
inline constexpr char kOpenBackupFolder[] = "Open backup folder";
inline constexpr char kOpenDatabaseFolder[] = "Open database folder";

// The longest path a notice shows, in bytes; a longer one loses the middle of its folder.
inline constexpr std::size_t kNoticePathBytes = 64;

// The text as one sentence: without trailing spaces, tabs, CR and LF, and ended by a full stop
// unless it ends in terminal punctuation of any script already (". 。 ． ! ！ ? ？ …", also
// before a closing quote or bracket). An empty text stays empty.
std::string AsSentence(std::string text);

// The text without the spaces, tabs, line ends and full stops of any script (". 。 ． ｡") it
// ends in: a reason to go inside a sentence of the program's own.
std::string WithoutFullStops(std::string text);

// At most max_bytes of text's start, whole UTF-8 characters only.
std::string_view Utf8Head(std::string_view text, std::size_t max_bytes);

// A path cut to at most max_bytes by replacing the middle of its folder with "…": its start
// stays, and its last two names where they fit, else its last one, which always shows whole,
// even when that alone is longer.
std::string ShortPath(const std::string& path, std::size_t max_bytes = kNoticePathBytes);

// What went wrong, naming the file or folder it concerns: the reason with the path it quotes
// shortened, or "path: reason" where the reason names none; the reason alone for a failure of
// no path. Not ended by a stop of its own beyond what the reason holds.
std::string FailureText(const Failure& failure);

// A run that failed: "Backup failed: /data/database.vrk: No such file or directory. Details are
// in errorlog.txt.", opening the error log when its entries reached it (logged). What its
// cleanup kept (cleanup_kept) is told after it, as CleanupKeptNotice tells it.
Notice FailedRunNotice(const Failure& failure, bool logged, const std::string& error_log,
                       const std::vector<Failure>& cleanup_kept = {});
// A backup made by hand, or once its drive was back, opening the new backup folder under root
// (root itself where the folder's name is not known).
Notice MadeBackupNotice(const std::string& root, const std::string& folder_name);
// A backup that stands but may not be consistent (made while the database was in use, or while
// it changed): names the backup folder under root and why, and opens it.
Notice WarnedBackupNotice(const std::string& root, const std::string& folder_name,
                          const Failure& warning);
// A backup made whose cleanup kept a folder or a file it was to remove (RunOutcome's
// cleanup_failures, not empty): "Backup made, but the cleanup kept a folder: <first reason>.
// Details are in errorlog.txt.", with how many more there were, and with the copy's own warning
// first where it has one. Opens the error log when its entries reached it (logged), else the
// backup folder.
Notice CleanupKeptNotice(const std::string& root, const std::string& folder_name,
                         const std::optional<Failure>& warning, const std::vector<Failure>& kept,
                         bool logged, const std::string& error_log);
// A kept copy that read back otherwise than its digest; the log tells which file.
Notice DamagedCopyNotice(const std::string& folder_name, bool logged, const std::string& error_log);
// A kept copy that could not be read back; the log tells why.
Notice UnreadableCopyNotice(const std::string& folder_name, bool logged,
                            const std::string& error_log);
// A kept copy whose digest file holds no digest; the log tells what is wrong with it.
Notice UncheckableCopyNotice(const std::string& folder_name, bool logged,
                             const std::string& error_log);
// A chosen folder the settings file could not store; the log tells why.
Notice UnsavedChoiceNotice(const Failure& failure, const std::string& error_log);
// A restore that failed or succeeded, with the restore window's own text.
Notice RestoreFailedNotice(const std::string& text, bool logged, const std::string& error_log);
Notice RestoredNotice(const std::string& text, const std::string& database_folder);
// A choice in the icon's menu that could not be carried out.
Notice MenuFailureNotice(const std::string& text);
