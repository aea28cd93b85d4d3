#include "app/frm_main.h"

#include "app/nightly_schedule.h"
#include "backup/backup_folder_name.h"
#include "backup/kept_copies.h"
#include "platform/mount_points.h"
#include "platform/path.h"
#include "platform/version.h"

std::string VersionCaption() {
  return "VRK Auto Backup v" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
         "." + std::to_string(kVersionRevision);
}

namespace {

std::string WithoutSurroundingSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A link counts too: the picker offers a link to a folder as a folder. A path that cannot be
// looked at is taken as no folder, and trimmed as any other.
bool IsExistingFolder(const std::string& path, FileSystem& fs) {
  EntryKind kind = EntryKind::kMissing;
  if (CatchFailure([&] { kind = fs.Kind(path); })) return false;
  return kind == EntryKind::kFolder || kind == EntryKind::kLink;
}

}  // namespace

std::string NormalisedFolder(const std::string& chosen, FileSystem& fs) {
  std::string folder = IsExistingFolder(chosen, fs) ? chosen : WithoutSurroundingSpaces(chosen);
  if (folder.size() > 1 && EndsWithSeparator(folder)) folder.pop_back();
  return folder;
}

FrmMain::FrmMain(FormHost& host, FileSystem& fs, Clock& clock, const ProgramFiles& files)
    : host_(host),
      fs_(fs),
      clock_(clock),
      settings_(fs, files),
      engine_(fs, clock, files),
      text1_(layout::ControlOf(layout::Role::kBackupBox)->text),
      text2_(layout::ControlOf(layout::Role::kDatabaseBox)->text),
      label4_(layout::ControlOf(layout::Role::kClockLabel)->text) {}

std::string FrmMain::Text(layout::Role role) const {
  switch (role) {
    case layout::Role::kBackupBox:
      return text1_;
    case layout::Role::kDatabaseBox:
      return text2_;
    case layout::Role::kClockLabel:
      return label4_;
    case layout::Role::kBrowseDatabase:
    case layout::Role::kBrowseBackup:
    case layout::Role::kRunNow:
      return layout::ControlOf(role)->text;
    case layout::Role::kStatic:
      break;
  }
  return "";
}

std::string FrmMain::Tooltip(layout::Role role) const {
  if (role == layout::Role::kRunNow && busy_) return BusyText(status_.Progress());
  const layout::Control* design = layout::ControlOf(role);
  return design && design->tooltip ? design->tooltip : "";
}

bool FrmMain::Enabled(layout::Role role) const {
  return role != layout::Role::kRunNow || !busy_;
}

void FrmMain::Click(layout::Role role) {
  switch (role) {
    case layout::Role::kBrowseDatabase:
      return Command1Click();
    case layout::Role::kBrowseBackup:
      return Command4Click();
    case layout::Role::kRunNow:
      return Command2Click();
    case layout::Role::kDatabaseBox:
    case layout::Role::kBackupBox:
    case layout::Role::kClockLabel:
    case layout::Role::kStatic:
      break;
  }
}

void FrmMain::Start(Worker& worker, Job job) {
  ++jobs_in_flight_;
  worker.Post([this, job = std::move(job)] {
    std::function<void()> then = job();
    PostEvent([this, then = std::move(then)] {
      --jobs_in_flight_;
      if (then) then();
    });
  });
}

void FrmMain::PostEvent(std::function<void()> event) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    first = events_.empty();
    events_.push_back(std::move(event));
  }
  // Events queued before this one are waiting for a wake asked for already.
  if (first) host_.Wake();
}

void FrmMain::HandleEvents() {
  std::deque<std::function<void()>> events;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events.swap(events_);
  }
  for (const std::function<void()>& event : events) event();
}

void FrmMain::Load() {
  text1_ = settings_.Read(Settings::Key::kBackupLocation);
  text2_ = settings_.Read(Settings::Key::kDatabaseLocation);
  catch_up_at_start_ = settings_.Read(Settings::Key::kCatchUpAtStart) == "1";
  checked_last_ = settings_.Read(Settings::Key::kCheckedLast);
  check_round_end_ = settings_.Read(Settings::Key::kCheckRoundEnd);
  status_.SetRunsDue(FoldersSet());
  if (!text1_.empty()) ScanRoot();
  caption_ = VersionCaption();
  host_.Refresh();
  // Empty boxes alone would not tell a damaged file from a missing one.
  if (std::optional<Failure> unreadable = settings_.Unreadable())
    engine_.Report(*unreadable, Form());
}

void FrmMain::ScanRoot() {
  ++scans_pending_;
  const std::string root = text1_;
  Start(runs_, [this, root]() -> std::function<void()> {
    std::optional<BackupStamp> newest;
    std::vector<std::string> damaged;
    // A root that cannot be listed adds nothing: the runs since the start tell what they find.
    const bool listed = !CatchFailure([&] {
      newest = NewestCompleteBackup(root, clock_.Now(), fs_);
      damaged = DamagedBackupsIn(root, fs_);
    });
    const bool seen = IsExistingFolder(root, fs_);
    return [this, root, newest, damaged, listed, seen] {
      --scans_pending_;
      if (root != text1_) return;  // another root was chosen meanwhile, and is scanned too
      if (listed) {
        status_.FoundUnderRoot(newest);
        status_.SetDamaged(damaged);
        status_.SetUnreadable({});  // a check of this root tells
      }
      root_seen_ = seen;
      host_.Refresh();
    };
  });
}

RunPlan FrmMain::Plan() {
  RunPlan plan{text1_, text2_, settings_.Read(Settings::Key::kBackupVolume), Form()};
  plan.checked_last = checked_last_;
  plan.check_round_end = check_round_end_;
  return plan;
}

NightlyReadiness FrmMain::Readiness() const {
  // A "Run Now" backup in progress keeps the night due, so the nightly run follows it instead
  // of being lost to it or overlapping it.
  if (busy_) return NightlyReadiness::kBackupBusy;
  if (!FoldersSet()) return NightlyReadiness::kFolderUnset;
  return NightlyReadiness::kReady;
}

void FrmMain::Timer1Tick() {
  const LocalTime now = clock_.Now();
  // The catch-up needs to know the newest backup under the root first.
  if (catch_up_pending_ && !busy_ && scans_pending_ == 0) {
    catch_up_pending_ = false;
    if (catch_up_at_start_ && FoldersSet() && !status_.HasBackupSince(LatestNightlyTime(now))) {
      schedule_.MarkServed(now);
      return RunScheduled(RunKind::kCatchUp);
    }
  }
  if (schedule_.Tick(now, Readiness())) return RunScheduled(RunKind::kNightly);
  CheckDrive(now);
}

void FrmMain::CheckDrive(const LocalTime& now) {
  if (!drive_awaited_) return;
  // From the next 12:01 AM on, that night's own run serves.
  if (LatestNightlyTime(now) != drive_awaited_->night) {
    drive_awaited_.reset();
    return;
  }
  const LocalSeconds minute = ToLocalSeconds(now) / 60;
  if (busy_ || drive_look_pending_ || !FoldersSet() || minute == drive_awaited_->checked_minute)
    return;
  drive_awaited_->checked_minute = minute;
  drive_look_pending_ = true;
  Start(looks_, [this, plan = Plan()]() -> std::function<void()> {
    const bool connected = engine_.BackupDriveConnected(plan);
    return [this, connected] {
      drive_look_pending_ = false;
      if (connected && drive_awaited_ && !busy_ && FoldersSet())
        RunScheduled(RunKind::kDriveReturned);
    };
  });
}

void FrmMain::FollowDrive(RunKind kind, const LocalTime& started, const RunOutcome& outcome) {
  if (outcome.succeeded()) {
    if (kind == RunKind::kDriveReturned) engine_.LogBackupAfterDriveReturned(outcome, text1_);
    drive_awaited_.reset();  // a backup made by hand serves as well
    return;
  }
  // A drive that is missing when someone presses "Run Now" is in plain sight.
  if (kind == RunKind::kRunNow) return;
  if (!outcome.drive_missing) {
    drive_awaited_.reset();  // the drive was there; the run failed for another reason
  } else if (kind != RunKind::kDriveReturned) {
    const LocalSeconds at = ToLocalSeconds(started);
    drive_awaited_ = DriveAwaited{LatestNightlyTime(started), at / 60};
  }
}

void FrmMain::RunScheduled(RunKind kind) {
  // The trigger stays off while its own backup runs; the clock turns it back on.
  timer1_enabled_ = false;
  RunBackup(kind);
}

void FrmMain::RunBackup(RunKind kind) {
  // One backup at a time: "Run Now" is greyed meanwhile, and the night waits for its end.
  if (busy_) return;
  busy_ = true;
  // The icon shows the run's start and end when they happen, not at the clock's next tick.
  status_.RunStarted();
  host_.Refresh();
  const LocalTime started = clock_.Now();
  Start(runs_, [this, kind, started, plan = Plan()]() -> std::function<void()> {
    int told = 0;
    RunOutcome outcome = engine_.AutoBackup(plan, [this, &told](int percent) {
      if (runs_.StopRequested()) throw JobStopped();
      if (percent == told) return;
      told = percent;
      PostEvent([this, percent] { ShowProgress(percent); });
    });
    const bool root_seen = IsExistingFolder(plan.root, fs_);
    return [this, kind, started, root = plan.root, outcome, root_seen] {
      EndRun(kind, started, root, outcome, root_seen);
    };
  });
}

void FrmMain::ShowProgress(int percent) {
  // A report that arrives after its run's end belongs to no run.
  if (!busy_) return;
  status_.SetProgress(percent);
  host_.Refresh();
}

void FrmMain::EndRun(RunKind kind, const LocalTime& started, const std::string& root,
                     const RunOutcome& outcome, bool root_seen) {
  busy_ = false;
  root_seen_ = root_seen;
  status_.RunEnded(outcome);
  status_.SetLogEntryLost(outcome.log_entry_lost);
  host_.Refresh();
  FollowDrive(kind, started, outcome);
  const bool logged = !outcome.log_entry_lost;
  if (outcome.failure) {
    host_.Notify(FailedRunNotice(*outcome.failure, logged, Log().path(), outcome.cleanup_failures));
  } else if (!outcome.cleanup_failures.empty()) {
    // A folder the cleanup kept (the live database's, one another run holds, one swapped under
    // it, one that cannot be deleted) is told whatever started the run, as a warning is.
    host_.Notify(CleanupKeptNotice(root, outcome.folder_name, outcome.warning,
                                   outcome.cleanup_failures, logged, Log().path()));
  } else if (outcome.warning) {
    // A copy that may be from the middle of a change is told whatever started it.
    host_.Notify(WarnedBackupNotice(root, outcome.folder_name, *outcome.warning));
  } else if (kind == RunKind::kRunNow || kind == RunKind::kDriveReturned) {
    host_.Notify(MadeBackupNotice(root, outcome.folder_name));
  }
  // After every night's run, made or failed (also once its drive was back), the older copies
  // are read in turn: a night that fails leaves them to age all the same. A drive that is not
  // connected has nothing to read.
  if (kind != RunKind::kRunNow && !outcome.drive_missing) CheckKeptCopies(outcome);
}

void FrmMain::CheckKeptCopies(const RunOutcome& made) {
  ++checks_pending_;
  Start(runs_, [this, plan = Plan(), made]() -> std::function<void()> {
    // A night without a copy reads as much as the newest kept copy.
    const std::optional<std::uint64_t> budget =
        made.succeeded() ? std::optional<std::uint64_t>(made.bytes) : std::nullopt;
    CheckOutcome outcome =
        engine_.CheckKeptCopies(plan, made.folder_name, budget, [this](int /*percent*/) {
          if (runs_.StopRequested()) throw JobStopped();
        });
    return [this, root = plan.root, outcome] { EndCheck(root, outcome); };
  });
}

void FrmMain::EndCheck(const std::string& root, const CheckOutcome& outcome) {
  --checks_pending_;
  if (outcome.checked_last != checked_last_) {
    checked_last_ = outcome.checked_last;
    for (const Failure& entry : settings_.Write(Settings::Key::kCheckedLast, checked_last_))
      engine_.Report(entry, Form());
  }
  if (outcome.round_end != check_round_end_) {
    check_round_end_ = outcome.round_end;
    for (const Failure& entry : settings_.Write(Settings::Key::kCheckRoundEnd, check_round_end_))
      engine_.Report(entry, Form());
  }
  // What another root holds is no news about the one the box shows now.
  if (root == text1_) {
    status_.SetDamaged(outcome.damaged);
    status_.SetUnreadable(outcome.unreadable);
  }
  status_.SetLogEntryLost(outcome.log_entry_lost);
  host_.Refresh();
  const bool logged = !outcome.log_entry_lost;
  for (const std::string& folder_name : outcome.found_damaged)
    host_.Notify(DamagedCopyNotice(folder_name, logged, Log().path()));
  for (const std::string& folder_name : outcome.found_unreadable)
    host_.Notify(UnreadableCopyNotice(folder_name, logged, Log().path()));
  for (const std::string& folder_name : outcome.found_uncheckable)
    host_.Notify(UncheckableCopyNotice(folder_name, logged, Log().path()));
}

void FrmMain::SetCatchUpAtStart(bool on) {
  catch_up_at_start_ = on;
  for (const Failure& entry : settings_.Write(Settings::Key::kCatchUpAtStart, on ? "1" : "0"))
    engine_.Report(entry, Form());
}

void FrmMain::Timer2Tick() {
  if (!timer1_enabled_ && !busy_) timer1_enabled_ = true;
  label4_ = "Current Time: " + HourMinuteAmPm(clock_.Now());
  host_.Refresh();
}

void FrmMain::Command1Click() {
  ChooseFolder(Settings::Key::kDatabaseLocation);
}

void FrmMain::Command4Click() {
  ChooseFolder(Settings::Key::kBackupLocation);
}

void FrmMain::ChooseFolder(Settings::Key key) {
  std::string chosen = host_.BrowseForFolder("Select a folder");
  if (chosen.empty()) return;
  // The folder is on a drive that may not answer: it is looked at by a thread of its own.
  const bool root = key == Settings::Key::kBackupLocation;
  Start(looks_, [this, key, chosen, root]() -> std::function<void()> {
    const std::string folder = NormalisedFolder(chosen, fs_);
    std::string volume;
    bool seen = false;
    if (root) {
      // Where the volume cannot be told, "" clears what an earlier root left.
      volume = BackupVolumeSetting(VolumeOf(folder), folder);
      seen = IsExistingFolder(folder, fs_);
    }
    return [this, key, folder, volume, seen] { TakeChoice(key, folder, volume, seen); };
  });
}

void FrmMain::TakeChoice(Settings::Key key, const std::string& folder, const std::string& volume,
                         bool root_seen) {
  const bool root = key == Settings::Key::kBackupLocation;
  std::string& box = root ? text1_ : text2_;
  box = folder;
  status_.SetRunsDue(FoldersSet());
  if (root) root_seen_ = root_seen;
  host_.Refresh();
  // The box already shows the choice, and the runs use it; the log tells why it will be gone
  // at the next start, or that an unreadable settings file was set aside for a new one.
  std::vector<Failure> log = settings_.Write(key, box);
  std::optional<Failure>& unsaved = root ? unsaved_root_ : unsaved_database_folder_;
  // Only a file that does not hold the choice now lost it: a set-aside file is logged too.
  unsaved.reset();
  const bool stored = log.empty() || settings_.Read(key) == box;
  if (!stored) {
    unsaved = log.back();
    log.back() =
        WithDetail(log.back(), "the new folder \"" + box + "\" is used until the program ends");
  }
  for (const Failure& entry : log) engine_.Report(entry, Form());
  const std::optional<Failure>& shown = unsaved_root_ ? unsaved_root_ : unsaved_database_folder_;
  status_.SetUnsavedChoice(shown ? std::optional<std::string>(UnsavedChoiceText(*shown))
                                 : std::nullopt);
  host_.Refresh();
  if (unsaved) host_.Notify(UnsavedChoiceNotice(*unsaved, Log().path()));
  if (!root) return;
  // The volume the root was chosen on, for the runs to check (see BackupEngine); a choice that
  // was not stored has none to keep, its failure is in the log already.
  if (stored)
    for (const Failure& entry : settings_.Write(Settings::Key::kBackupVolume, volume))
      engine_.Report(entry, Form());
  if (!box.empty()) ScanRoot();
}

void FrmMain::Command2Click() {
  RunBackup(RunKind::kRunNow);
}

void FrmMain::QueryUnload() {
  // The end unwinds nothing, so a run in progress is stopped first, which removes what it made
  // as it unwinds. One that does not stop in time (in a flush, or on a drive that hangs) has
  // its temporary copy removed from here, as far as the disk answers: a close is never held
  // up for long, whatever the drive does.
  if (!runs_.Stop(kEndWaitsForDisk / 2)) engine_.RemoveUnfinishedRun(kEndWaitsForDisk / 2);
  host_.EndProgram();
}
