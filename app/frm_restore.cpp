#include "app/frm_restore.h"

#include <algorithm>
#include <cstdio>

#include "app/backup_status.h"
#include "platform/path.h"

namespace {

using restore_layout::Role;

std::string CheckText(const ListedBackup& backup, bool unreadable, bool future) {
  if (!backup.readable || unreadable) return "Cannot be read";
  // What its digest says is worth nothing when whoever put it there wrote the digest too.
  if (!backup.owned) return future ? "Another user's, dated in the future" : "Another user's";
  if (future) return "Dated in the future";
  switch (backup.check) {
    case CopyCheck::kVerified:
      // A copy that may be from the middle of a change is never shown as plainly good.
      if (backup.proof.in_use) return "Copied while in use";
      return backup.proof.checked_as_database ? "Verified: bytes and database" : "Verified: bytes";
    case CopyCheck::kDamaged:
      return "Damaged";
    case CopyCheck::kCannotBeChecked:
      return "Cannot be checked";
    case CopyCheck::kNoDigest:
      break;
  }
  if (backup.proof.in_use) return "Copied while in use";
  return "Not checked (no digest)";
}

}  // namespace

std::string BackupTimeText(const BackupStamp& stamp) {
  LocalTime t = CivilFromDays(stamp.day);
  const std::string date = MonthDayYear(t);
  if (stamp.second_of_day < 0) return date;
  t.hour = stamp.second_of_day / 3600;
  t.minute = stamp.second_of_day / 60 % 60;
  t.second = stamp.second_of_day % 60;
  // "10-01-05-PM" as the folder names write it, shown as "10:01:05 PM".
  std::string time = HourMinuteSecondAmPm(t);
  time[2] = ':';
  time[5] = ':';
  time[8] = ' ';
  return date + " " + time;
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", size, kUnits[unit]);
  return text;
}

FrmRestore::FrmRestore(RestoreHost& host, FrmMain& form, FileSystem& fs, Clock& clock)
    : host_(host), form_(form), fs_(fs), clock_(clock) {}

void FrmRestore::Load() {
  listing_ = true;
  ++lists_pending_;
  host_.Refresh();
  const std::string root = form_.Text1();
  form_.StartAfterRuns([this, root]() -> std::function<void()> {
    std::vector<ListedBackup> backups;
    std::optional<Failure> failure;
    if (root.empty()) {
      failure = Failure(kProgramSource, 0, "no backup folder is chosen", SystemError::kNotFound,
                        "no backup folder is chosen");
    } else {
      failure = CatchFailure([&] { backups = ListBackups(root, fs_); });
    }
    return [this, root, backups = std::move(backups), failure]() mutable {
      EndList(root, std::move(backups), failure);
    };
  });
}

void FrmRestore::EndList(const std::string& root, std::vector<ListedBackup> backups,
                         std::optional<Failure> failure) {
  // Only the latest list counts: an earlier one may come in after a later one was asked for.
  if (--lists_pending_ > 0) return;
  listing_ = false;
  // The selection stays on the same backup where it is still listed.
  std::optional<std::string> selected_folder;
  if (selected_ && root == root_) selected_folder = backups_[*selected_].folder;
  root_ = root;
  backups_ = std::move(backups);
  // A folder another user put there, or dated after now, is listed after the backups this
  // program made, so that it is never the first offered; their order stays newest first.
  const LocalTime now = clock_.Now();
  const auto odd = [&](const ListedBackup& backup) {
    return !backup.owned || DatedInTheFuture(backup.stamp, now);
  };
  std::stable_partition(backups_.begin(), backups_.end(),
                        [&](const ListedBackup& backup) { return !odd(backup); });
  future_.clear();
  rows_.clear();
  selected_.reset();
  // The copies the nightly check could not read are those of the root the main window shows.
  unreadable_.assign(backups_.size(), false);
  if (root == form_.Text1())
    for (std::size_t i = 0; i < backups_.size(); ++i)
      for (const std::string& name : form_.Status().Unreadable())
        if (backups_[i].name == name) unreadable_[i] = true;
  for (std::size_t i = 0; i < backups_.size(); ++i) {
    const ListedBackup& backup = backups_[i];
    future_.push_back(DatedInTheFuture(backup.stamp, now));
    rows_.push_back({BackupTimeText(backup.stamp), backup.readable ? SizeText(backup.size) : "",
                     CheckText(backup, unreadable_[i], future_[i])});
    if (selected_folder && backup.folder == *selected_folder) selected_ = i;
  }
  if (failure) {
    message_ = AsSentence("The backups cannot be listed: " + ShortReason(*failure));
  } else if (backups_.empty() && message_.empty()) {
    message_ = "There is no backup to restore in " + root_ + ".";
  }
  host_.Refresh();
}

void FrmRestore::Select(std::optional<std::size_t> row) {
  if (row && *row >= rows_.size()) row.reset();
  if (row == selected_) return;
  selected_ = row;
  // A restore's progress stays until it ends; anything else gives way to the new selection.
  if (!restoring_) message_.clear();
  host_.Refresh();
}

bool FrmRestore::Restorable(std::size_t row) const {
  const ListedBackup& backup = backups_[row];
  return backup.readable && CountsAsComplete(backup.check);
}

std::string FrmRestore::Oddity(std::size_t row) const {
  const ListedBackup& backup = backups_[row];
  std::string odd;
  if (future_[row])
    odd = "its folder is dated " + BackupTimeText(backup.stamp) + ", after the time now";
  if (!backup.owned)
    odd += (odd.empty() ? "it" : " and it") + std::string(" belongs to another user");
  return odd;
}

std::string FrmRestore::SelectionText() const {
  if (!selected_) return rows_.empty() ? "" : "Choose the backup to restore.";
  const ListedBackup& backup = backups_[*selected_];
  if (!backup.readable) return "This backup folder cannot be read, so it cannot be restored.";
  if (const std::string odd = Oddity(*selected_);
      !odd.empty() && CountsAsComplete(backup.check))
    return "This backup may not be one this program made for you: " + odd +
           ". It is restored only if you confirm it.";
  // Not marked damaged: the drive may give it back later, and a restore reads it first.
  if (unreadable_[*selected_])
    return "This backup could not be read in the latest check (see errorlog.txt): a restore "
           "reads it again and stops if it still cannot.";
  switch (backup.check) {
    case CopyCheck::kDamaged:
      return "This backup is damaged: it no longer reads as its digest says, so it is not "
             "restored.";
    case CopyCheck::kCannotBeChecked:
      return "This backup's digest file holds no digest, so the backup cannot be checked and is "
             "not restored. Whoever wants it anyway can copy it by hand.";
    case CopyCheck::kNoDigest:
      return "This backup was made by an earlier version without a digest: it can be restored, "
             "but not checked against one.";
    case CopyCheck::kVerified:
      break;
  }
  if (backup.proof.in_use)
    return "This backup was copied while the database was in use or changing: it read back as "
           "its digest, but it may be from the middle of a change.";
  if (backup.proof.checked_as_database)
    return "This backup read back as its digest and passed SQLite's check when it was made.";
  return "This backup read back as its digest when it was made.";
}

std::string FrmRestore::Text(Role role) const {
  if (role == Role::kStatus) {
    if (!message_.empty()) return message_;
    if (listing_) return "Reading the backups\u2026";
    return SelectionText();
  }
  return restore_layout::ControlOf(role)->text;
}

bool FrmRestore::Enabled(Role role) const {
  if (role != Role::kRestore) return true;
  return selected_ && !listing_ && !restoring_ && Restorable(*selected_);
}

void FrmRestore::Click(Role role) {
  switch (role) {
    case Role::kRestore:
      return RestoreSelected();
    case Role::kClose:
      return host_.Hide();
    case Role::kList:
    case Role::kStatus:
      break;
  }
}

void FrmRestore::RestoreSelected() {
  if (!Enabled(Role::kRestore)) return;
  const ListedBackup backup = backups_[*selected_];
  const std::string when = BackupTimeText(backup.stamp);
  std::string question;
  // No is the default answer: only a yes restores what someone else may have put there.
  if (const std::string odd = Oddity(*selected_); !odd.empty())
    question = "This backup may not be one this program made for you: " + odd +
               ", so it may hold someone else's file. ";
  question += "Replace the current database with the backup of " + when +
              "? The current database is kept beside it first, under a name like " +
              KeptDatabaseName(clock_.Now()) + " (the time of the restore).";
  if (backup.check == CopyCheck::kNoDigest)
    question += " This backup has no digest, so it cannot be checked against one.";
  if (backup.proof.in_use)
    question += " This backup was copied while the database was in use, so it may be from the "
                "middle of a change.";
  if (!host_.Confirm(question)) return;
  // The folders as the main window shows them now, taken once.
  const RestorePlan plan{backup.folder, form_.Text2(), Form()};
  restoring_ = true;
  message_ = "Restoring the backup of " + when + "\u2026";
  host_.Refresh();
  form_.StartAfterRuns([this, plan, when]() -> std::function<void()> {
    const RestoreOutcome outcome = RestoreBackup(plan, fs_, clock_, form_.Log(), [this](int) {
      if (form_.Ending()) throw JobStopped();
    });
    return [this, plan, outcome, when] { EndRestore(plan, outcome, when); };
  });
}

void FrmRestore::EndRestore(const RestorePlan& plan, const RestoreOutcome& outcome,
                            const std::string& when) {
  restoring_ = false;
  if (outcome.failure) {
    // The reason in full: the window has room for it, and it says what to do.
    const Failure& failure = *outcome.failure;
    message_ = AsSentence("The backup of " + when + " was not restored: " +
                          (failure.reason.empty() ? failure.description : failure.reason)) +
               " The current database is as it was.";
  } else {
    message_ = "The backup of " + when + " is restored. ";
    message_ += outcome.kept_as.empty()
                    ? "There was no current database to keep."
                    : "The previous database is kept as " + BaseName(outcome.kept_as) + ".";
    if (outcome.unchecked)
      message_ += " It had no digest to be checked against; it read back as it was read.";
  }
  if (outcome.log_entry_lost) message_ += " The error log cannot be written.";
  form_.Notify(outcome.failure
                   ? RestoreFailedNotice(message_, !outcome.log_entry_lost, form_.Log().path())
                   : RestoredNotice(message_, plan.database_folder));
  // What the restore changed shows in the list (a copy found damaged, say).
  Load();
}
