#include "app/frm_main.h"

#include "app/nightly_schedule.h"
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
      engine_(*this, fs, clock, files),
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

void FrmMain::Load() {
  text1_ = settings_.Read(Settings::Key::kBackupLocation);
  text2_ = settings_.Read(Settings::Key::kDatabaseLocation);
  catch_up_at_start_ = settings_.Read(Settings::Key::kCatchUpAtStart) == "1";
  status_.SetRunsDue(FoldersSet());
  if (!text1_.empty()) status_.LookUnder(text1_, fs_);
  caption_ = VersionCaption();
  host_.Refresh();
  // Empty boxes alone would not tell a damaged file from a missing one.
  if (std::optional<Failure> unreadable = settings_.Unreadable()) engine_.Report(*unreadable);
}

NightlyReadiness FrmMain::Readiness() const {
  // A "Run Now" backup in progress keeps the night due, so the nightly run follows it instead
  // of being lost to it or overlapping it.
  if (engine_.running()) return NightlyReadiness::kBackupBusy;
  if (!FoldersSet()) return NightlyReadiness::kFolderUnset;
  return NightlyReadiness::kReady;
}

void FrmMain::Timer1Tick() {
  const LocalTime now = clock_.Now();
  if (catch_up_pending_ && !engine_.running()) {
    catch_up_pending_ = false;
    if (catch_up_at_start_ && FoldersSet() && !status_.HasBackupSince(LatestNightlyTime(now))) {
      schedule_.MarkServed(now);
      return RunScheduled(RunKind::kCatchUp);
    }
  }
  if (schedule_.Tick(now, Readiness())) return RunScheduled(RunKind::kNightly);
  if (DriveReturned(now)) RunScheduled(RunKind::kDriveReturned);
}

bool FrmMain::DriveReturned(const LocalTime& now) {
  if (!drive_awaited_) return false;
  // From the next 12:01 AM on, that night's own run serves.
  if (LatestNightlyTime(now) != drive_awaited_->night) {
    drive_awaited_.reset();
    return false;
  }
  const LocalSeconds minute = ToLocalSeconds(now) / 60;
  if (engine_.running() || !FoldersSet() || minute == drive_awaited_->checked_minute) return false;
  drive_awaited_->checked_minute = minute;
  return engine_.BackupDriveConnected(text1_);
}

void FrmMain::FollowDrive(RunKind kind, const LocalTime& started, const RunOutcome& outcome) {
  if (outcome.succeeded()) {
    if (kind == RunKind::kDriveReturned) engine_.LogBackupAfterDriveReturned(outcome);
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
  // The trigger stays off while its own backup yields; the clock turns it back on. The run's
  // start shows it.
  timer1_enabled_ = false;
  RunBackup(kind);
  host_.Yield();
}

void FrmMain::RunBackup(RunKind kind) {
  // A run in progress turns any other away (see BackupEngine::AutoBackup).
  if (engine_.running()) return;
  // The icon shows the run's start and end when they happen, not at the clock's next tick.
  status_.RunStarted();
  host_.Refresh();
  const LocalTime started = clock_.Now();
  std::optional<RunOutcome> outcome = engine_.AutoBackup();
  if (!outcome) return;
  status_.RunEnded(*outcome);
  status_.SetLogEntryLost(engine_.LogEntryLost());
  host_.Refresh();
  FollowDrive(kind, started, *outcome);
  if (outcome->failure) {
    host_.Notify(FailedRunNotice(*outcome->failure, !engine_.LogEntryLost()));
  } else if (kind == RunKind::kRunNow || kind == RunKind::kDriveReturned) {
    host_.Notify(MadeBackupNotice(outcome->folder_name));
  }
}

void FrmMain::SetCatchUpAtStart(bool on) {
  catch_up_at_start_ = on;
  for (const Failure& entry : settings_.Write(Settings::Key::kCatchUpAtStart, on ? "1" : "0"))
    engine_.Report(entry);
}

void FrmMain::Timer2Tick() {
  if (!timer1_enabled_ && !engine_.running()) timer1_enabled_ = true;
  label4_ = "Current Time: " + HourMinuteAmPm(clock_.Now());
  host_.Refresh();
}

void FrmMain::Command1Click() {
  ChooseFolder(text2_, Settings::Key::kDatabaseLocation);
}

void FrmMain::Command4Click() {
  ChooseFolder(text1_, Settings::Key::kBackupLocation);
}

void FrmMain::ChooseFolder(std::string& box, Settings::Key key) {
  std::string chosen = host_.BrowseForFolder("Select a folder");
  if (chosen.empty()) return;
  box = NormalisedFolder(chosen, fs_);
  status_.SetRunsDue(FoldersSet());
  host_.Refresh();
  host_.Yield();
  // The box already shows the choice, and the runs use it; the log tells why it will be gone
  // at the next start, or that an unreadable settings file was set aside for a new one.
  std::vector<Failure> log = settings_.Write(key, box);
  std::optional<Failure>& unsaved =
      key == Settings::Key::kBackupLocation ? unsaved_root_ : unsaved_database_folder_;
  // Only a file that does not hold the choice now lost it: a set-aside file is logged too.
  unsaved.reset();
  if (!log.empty() && settings_.Read(key) != box) {
    unsaved = log.back();
    log.back() =
        WithDetail(log.back(), "the new folder \"" + box + "\" is used until the program ends");
  }
  for (const Failure& entry : log) engine_.Report(entry);
  const std::optional<Failure>& shown = unsaved_root_ ? unsaved_root_ : unsaved_database_folder_;
  status_.SetUnsavedChoice(shown ? std::optional<std::string>(UnsavedChoiceNotice(*shown))
                                 : std::nullopt);
  host_.Refresh();
  if (unsaved) host_.Notify(UnsavedChoiceNotice(*unsaved));
  if (key == Settings::Key::kBackupLocation) StoreBackupVolume();
}

void FrmMain::StoreBackupVolume() {
  // A choice that was not stored has no volume to keep; its failure is in the log already.
  if (settings_.Read(Settings::Key::kBackupLocation) != text1_) return;
  // Where the volume cannot be told, "" clears what an earlier root left.
  const std::string setting = BackupVolumeSetting(VolumeOf(text1_), text1_);
  for (const Failure& entry : settings_.Write(Settings::Key::kBackupVolume, setting))
    engine_.Report(entry);
}

void FrmMain::Command2Click() {
  RunBackup(RunKind::kRunNow);
  host_.Yield();
  host_.Yield();
}

void FrmMain::QueryUnload() {
  // The end unwinds nothing, so a run in progress is cleared up first, as far as the disk
  // answers at once: a close is never held up for long.
  engine_.RemoveUnfinishedRun(kEndWaitsForDisk);
  host_.EndProgram();
}
