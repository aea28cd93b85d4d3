#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/frm_main.h"
#include "app/restore_layout.h"
#include "backup/backup_list.h"
#include "backup/restore.h"

// What the restore window needs from the toolkit that shows it.
class RestoreHost {
 public:
  virtual ~RestoreHost() = default;
  // Asks question with Yes and No, No the default; whether the answer was Yes.
  virtual bool Confirm(const std::string& question) = 0;
  // Shows the window's current state: the rows, the selection, the status, the buttons.
  virtual void Refresh() = 0;
  // Hides the window.
  virtual void Hide() = 0;
};

// The restore window's logic, free of any toolkit, as FrmMain is the main window's: the list of
// backups, the selection, the buttons' enabling, the confirmation and the outcome. The list and
// the restore are jobs after the backups' runs (FrmMain::StartAfterRuns); the window's thread
// never touches the disk. It lives as long as the form: a job's report may come after the
// window was closed.
class FrmRestore {
 public:
  FrmRestore(RestoreHost& host, FrmMain& form, FileSystem& fs, Clock& clock);

  // The window opens, or comes to the front: the list is read anew.
  void Load();

  struct Row {
    std::string when;   // "12-30-2026 10:01:05 PM"
    std::string size;   // "1.0 GiB"
    // "Verified: bytes and database", "Verified: bytes", "Copied while in use",
    // "Not checked (no digest)", "Damaged", "Cannot be read", "Cannot be checked"; for a
    // folder no run of this program made for this user, what is odd about it instead: "Dated
    // in the future", "Another user's", "Another user's, dated in the future"
    std::string check;
  };
  const std::vector<Row>& Rows() const { return rows_; }
  std::optional<std::size_t> Selected() const { return selected_; }
  // The user selected a row, or none.
  void Select(std::optional<std::size_t> row);

  // The status label's text, or a button's.
  std::string Text(restore_layout::Role role) const;
  // "Restore" takes clicks with a backup selected that can be restored, while no list is read
  // and no restore runs; the others always do.
  bool Enabled(restore_layout::Role role) const;
  void Click(restore_layout::Role role);

  bool Listing() const { return listing_; }
  bool Restoring() const { return restoring_; }

  FormIdentity Form() const { return {restore_layout::kFormName, restore_layout::kCaption}; }

 private:
  void RestoreSelected();
  void EndList(const std::string& root, std::vector<ListedBackup> backups,
               std::optional<Failure> failure);
  void EndRestore(const RestorePlan& plan, const RestoreOutcome& outcome, const std::string& when);
  bool Restorable(std::size_t row) const;
  // What is odd about the backup of a row, as a clause: "its folder is dated ... after the
  // time now and belongs to another user"; "" for a backup of this user's, dated before now.
  std::string Oddity(std::size_t row) const;
  // What the window says of the selection while it has nothing else to say.
  std::string SelectionText() const;

  RestoreHost& host_;
  FrmMain& form_;
  FileSystem& fs_;
  Clock& clock_;
  std::vector<ListedBackup> backups_;
  std::vector<bool> unreadable_;  // of backups_: the nightly check could not read its copy
  std::vector<bool> future_;  // by row: the backup's name is dated after the clock's time
  std::vector<Row> rows_;
  std::optional<std::size_t> selected_;
  std::string root_;     // the root the list was read from
  std::string message_;  // a list's failure, a restore's progress or outcome; "" for none
  bool listing_ = false;
  bool restoring_ = false;
  int lists_pending_ = 0;
};

// "12-30-2026 10:01:05 PM", from the name of a backup folder; the date alone when it has no
// readable time.
std::string BackupTimeText(const BackupStamp& stamp);
// "512 bytes", "1.5 KiB", "1.0 GiB".
std::string SizeText(std::uint64_t bytes);
