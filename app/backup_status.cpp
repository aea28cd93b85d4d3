/*
 * Turns what the runs, the root's scan and the checks of kept copies reported into the icon's
 * look, the tooltip's text and the sentences used in notices. The setters and RunEnded only store
 * state; Tooltip and Look work out their answer from it at each call, with the time passed in, so
 * a night can turn missing without any new report. Both rest on NightMissing, which compares the
 * newest backup with the latest nightly time that is due. The text functions below the class share
 * the shortening of reasons and the date cut from a folder name.
 */
#include "app/backup_status.h"

#include <algorithm>
#include <vector>

#include "app/nightly_schedule.h"
#include "app/notice.h"

namespace {

// The longest short reason, in bytes, with the "..." that marks a cut.
constexpr size_t kShortReasonBytes = 60;

LocalSeconds SecondsOf(const BackupStamp& stamp) {
  return stamp.day * kSecondsPerDay + (stamp.second_of_day < 0 ? 0 : stamp.second_of_day);
}

LocalTime TimeOf(const BackupStamp& stamp) {
  LocalTime t = CivilFromDays(stamp.day);
  if (stamp.second_of_day > 0) {
    // Second 43261 of the day gives 12:01:01: 43261 / 3600 is 12, 43261 / 60 is 721, which leaves
    // 1 minute, and 1 second remains.
    t.hour = stamp.second_of_day / 3600;
    t.minute = stamp.second_of_day / 60 % 60;
    t.second = stamp.second_of_day % 60;
  }
  return t;
}

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

void BackupStatus::RunEnded(const RunOutcome& outcome) {
  busy_ = false;
  latest_ = outcome;
  // The backup just made is the last one, even where the clock was set back below an older
  // folder's name.
  if (outcome.succeeded()) {
    // A name that does not parse leaves the older stamp in place, so the new backup does not count
    // towards the night.
    if (std::optional<BackupStamp> made = ParseBackupFolderName(outcome.folder_name))
      newest_ = made;
  }
}

bool BackupStatus::HasBackupSince(LocalSeconds at) const {
  return newest_ && SecondsOf(*newest_) >= at;
}

bool BackupStatus::NightMissing(const LocalTime& now) const {
  // The step back of 60 seconds gives the night its minute: at 12:01:30 AM it asks about 12:00:30,
  // so yesterday's 12:01 AM is the one compared; from 12:02:00 on it is today's.
  return runs_due_ && newest_ && !HasBackupSince(LatestNightlyTime(SecondsLater(now, -60)));
}

std::string BackupStatus::Tooltip(const LocalTime& now) const {
  std::vector<std::string> lines;
  if (busy_) lines.push_back(BusyText(progress_));
  const bool missing = NightMissing(now);
  // NightMissing is true only with newest_ set, which makes the dereference valid.
  const std::string missing_line =
      missing ? "Last night's backup is missing (last one: " + RegionalDate(TimeOf(*newest_)) + ")"
              : "";
  // A failure comes before the missing night, as it tells why. While a run is busy its line is
  // already first, so the missing line here would be third and is not shown.
  if (latest_ && latest_->failure) {
    const LocalTime& at = latest_->ended;
    std::string when =
        SameDate(at, now) ? RegionalTime(at) : RegionalDate(at) + " " + RegionalTime(at);
    lines.push_back("Last backup failed at " + when + ": " + ShortReason(*latest_->failure));
    if (missing) lines.push_back(missing_line);
  } else if (missing) {
    lines.push_back(missing_line);
  } else if (newest_) {
    const LocalTime made = TimeOf(*newest_);
    const bool warned = latest_ && latest_->warning;
    const bool kept = latest_ && !latest_->cleanup_failures.empty();
    lines.push_back("Last backup: " + RegionalDate(made) + " " + RegionalTime(made) +
                    (warned || kept ? " (with a warning)" : " (OK)"));
    if (warned) lines.push_back(ShortReason(*latest_->warning));
    if (kept)
      lines.push_back("The cleanup kept a folder: " + ShortReason(latest_->cleanup_failures[0]));
  } else {
    lines.push_back("No backup yet");
  }
  // Each insertion goes right below the first line and pushes the earlier ones down, so the last
  // one made is shown: an unsaved choice wins over the lost log entry, then damaged, then
  // unreadable copies. Every branch above has added a line, so begin() + 1 is valid.
  if (!unreadable_.empty()) lines.insert(lines.begin() + 1, UnreadableBackupsNotice(unreadable_));
  if (!damaged_.empty()) lines.insert(lines.begin() + 1, DamagedBackupsNotice(damaged_));
  if (log_entry_lost_) lines.insert(lines.begin() + 1, kLogNotWritable);
  if (unsaved_choice_) lines.insert(lines.begin() + 1, *unsaved_choice_);
  std::string text = lines[0];
  if (lines.size() > 1) text += "\n" + lines[1];
  return text;
}

IconLook BackupStatus::Look(const LocalTime& now) const {
  // A run in progress hides every warning until it ends.
  if (busy_) return IconLook::kBusy;
  if (log_entry_lost_ || unsaved_choice_ || !damaged_.empty() || !unreadable_.empty() ||
      (latest_ && (latest_->failure || latest_->warning || !latest_->cleanup_failures.empty())))
    return IconLook::kWarning;
  return NightMissing(now) ? IconLook::kWarning : IconLook::kNormal;
}

std::string BusyText(std::optional<int> percent) {
  if (!percent) return "Backup in progress";
  return "Backup in progress: " + std::to_string(*percent) + " %";
}

std::string ShortReason(const Failure& failure) {
  std::string text = WithoutFullStops(failure.reason);
  // A reason of 61 bytes keeps at most 57 and gains the three dots, which makes 60 at most; one of
  // exactly 60 stays whole.
  if (text.size() > kShortReasonBytes)
    text = std::string(Utf8Head(text, kShortReasonBytes - 3)) + "...";
  // The source stands in for an empty reason, and is not cut.
  return text.empty() ? failure.source : text;
}

namespace {

// "12-20-2026" of "AutoBackup_12-20-2026_12-01-00-AM".
std::string DateOfFolder(const std::string& folder_name) {
  // Skips the prefix by length without comparing it; the min keeps substr from throwing on a
  // shorter name, which gives an empty date.
  std::string rest = folder_name.substr(std::min(folder_name.size(), kBackupFolderPrefix.size()));
  return rest.substr(0, rest.find('_'));
}

}  // namespace

std::string DamagedBackupNotice(const std::string& folder_name) {
  return "The backup of " + DateOfFolder(folder_name) + " is damaged";
}

std::string DamagedBackupsNotice(const std::vector<std::string>& folder_names) {
  if (folder_names.size() == 1) return DamagedBackupNotice(folder_names.front());
  // Must come before front(), which needs an element. The count below leaves out the folder named,
  // so three folders read "and 2 more".
  if (folder_names.empty()) return "";
  return "The backups of " + DateOfFolder(folder_names.front()) + " and " +
         std::to_string(folder_names.size() - 1) + " more are damaged";
}

std::string UnreadableBackupNotice(const std::string& folder_name) {
  return "The backup of " + DateOfFolder(folder_name) + " cannot be read";
}

std::string UnreadableBackupsNotice(const std::vector<std::string>& folder_names) {
  if (folder_names.size() == 1) return UnreadableBackupNotice(folder_names.front());
  if (folder_names.empty()) return "";
  return "The backups of " + DateOfFolder(folder_names.front()) + " and " +
         std::to_string(folder_names.size() - 1) + " more cannot be read";
}

std::string UncheckableBackupNotice(const std::string& folder_name) {
  return "The backup of " + DateOfFolder(folder_name) +
         " cannot be checked: its digest file holds no digest";
}

std::string UnsavedChoiceText(const Failure& failure) {
  return "The new folder could not be saved in settings.ini: " + ShortReason(failure) +
         "; it is used until the program ends.";
}
