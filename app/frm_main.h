#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/backup_status.h"
#include "app/layout.h"
#include "app/nightly_schedule.h"
#include "backup/backup_engine.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// What the form needs from the window toolkit that shows it.
class FormHost {
 public:
  virtual ~FormHost() = default;
  // Lets the toolkit handle every pending event, then returns.
  virtual void Yield() = 0;
  // Shows the folder picker with this title; the chosen folder, or "" when cancelled.
  virtual std::string BrowseForFolder(const std::string& title) = 0;
  // Ends the process at once; nothing after it runs.
  virtual void EndProgram() = 0;
  // Shows the form's current state: the boxes, the clock label, the caption and the trigger.
  virtual void Refresh() = 0;
  // Shows a desktop notification with this text; none where the toolkit offers none.
  virtual void Notify(const std::string& /*text*/) {}
};

// The main window's logic, free of any toolkit: the state of its controls, its event
// handlers and their failure policies. A front end maps its widgets and timers onto it.
class FrmMain : public EngineHost {
 public:
  FrmMain(FormHost& host, FileSystem& fs, Clock& clock, const ProgramFiles& files);

  // What the control of this role shows now; its designed text for controls the form never
  // changes. Not for layout::Role::kStatic, whose texts are the table's own.
  std::string Text(layout::Role role) const;
  // Runs the click handler of the button of this role; other roles have none.
  void Click(layout::Role role);

  // The controls' state, under the controls' names.
  const std::string& Text1() const { return text1_; }    // backup root
  const std::string& Text2() const { return text2_; }    // database folder
  const std::string& Label4() const { return label4_; }  // the clock
  const std::string& Caption() const { return caption_; }
  // The nightly trigger ticks; it is off only from the start of its own backup to the clock's
  // first tick after that backup ended.
  bool Timer1Enabled() const { return timer1_enabled_; }

  // Fills the boxes from the settings file and puts the version into the caption. A settings
  // file that exists but cannot be read is logged.
  void Load();
  // The trigger: runs the night's backup at the first tick at or after its 12:01 AM, once a
  // night, when both folders are set (see NightlySchedule). Its first tick with no backup
  // running makes the catch-up backup instead, when that is due (see CatchUpAtStart); that
  // backup serves the night the tick falls in. A scheduled backup that failed because its
  // drive was not connected is made again once the drive is back: the trigger looks for it
  // at its first tick in each minute, until a backup is made or the next night's is due.
  void Timer1Tick();
  // The clock: updates the label and turns the trigger back on after its backup.
  void Timer2Tick();
  void Command1Click();  // choose the database folder
  void Command4Click();  // choose the backup root
  void Command2Click();  // "Run Now"
  // Any request to close the window ends the program at once, without saving. A backup run in
  // progress leaves neither its temporary copy nor an empty folder of its own, unless the disk
  // takes longer than kEndWaitsForDisk to remove them.
  void QueryUnload();
  static constexpr std::chrono::milliseconds kEndWaitsForDisk{200};

  bool BackupRunning() const { return engine_.running(); }

  // The state of the backups for the notification-area icon. A failed run of any kind is
  // also announced through FormHost::Notify, as is a backup made by "Run Now" and a chosen
  // folder the settings file could not store (the runs use it all the same, until the program
  // ends); a successful automatic run is not.
  const BackupStatus& Status() const { return status_; }

  // Whether a night whose backup is missing is caught up at start: on, with both folders set
  // and no complete backup under the root dated at or after the latest 12:01 AM, the trigger's
  // first tick makes one backup. Read from the settings file by Load.
  bool CatchUpAtStart() const { return catch_up_at_start_; }
  // Takes the choice and stores it; a failure to store it is logged, and the choice holds
  // until the program ends.
  void SetCatchUpAtStart(bool on);

  // EngineHost
  std::string BackupBoxText() override { return text1_; }
  std::string DatabaseBoxText() override { return text2_; }
  FormIdentity Form() override { return {"FrmMain", caption_}; }
  void Yield() override { host_.Yield(); }

 private:
  void ChooseFolder(std::string& box, Settings::Key key);
  // Stores the volume the backup root was chosen on, for the runs to check (see BackupEngine).
  void StoreBackupVolume();
  NightlyReadiness Readiness() const;
  bool FoldersSet() const { return !text1_.empty() && !text2_.empty(); }
  enum class RunKind { kNightly, kCatchUp, kRunNow, kDriveReturned };
  // A run of the trigger: off while its own backup yields.
  void RunScheduled(RunKind kind);
  // One backup run, kept in the status and announced as its kind asks.
  void RunBackup(RunKind kind);
  // Whether this tick makes the backup again that failed for a missing drive.
  bool DriveReturned(const LocalTime& now);
  // Starts, keeps or ends the wait for a missing drive after a run of this kind.
  void FollowDrive(RunKind kind, const LocalTime& started, const RunOutcome& outcome);

  FormHost& host_;
  FileSystem& fs_;
  Clock& clock_;
  Settings settings_;
  BackupEngine engine_;
  NightlySchedule schedule_;
  BackupStatus status_;

  std::string text1_;
  std::string text2_;
  std::string label4_;
  std::string caption_ = layout::kDesignCaption;
  bool timer1_enabled_ = true;
  bool catch_up_at_start_ = false;
  bool catch_up_pending_ = true;  // until the trigger's first tick with no backup running
  // A scheduled backup that failed because its drive was not connected.
  struct DriveAwaited {
    LocalSeconds night;           // LatestNightlyTime of the failed run: the wait ends with it
    LocalSeconds checked_minute;  // the local minute of the latest look at the drive
  };
  std::optional<DriveAwaited> drive_awaited_;
  // Why the folder chosen last could not be stored in the settings file, per box.
  std::optional<Failure> unsaved_root_;
  std::optional<Failure> unsaved_database_folder_;
};

// "VRK Auto Backup v1.0.0": major, minor and revision of the program's version.
std::string VersionCaption();

// A chosen folder as the boxes show and the settings file stores it: without one trailing
// separator, except that a lone separator stays, and without surrounding spaces unless the
// chosen path names an existing folder as it is ("Backups " is a valid name on POSIX).
std::string NormalisedFolder(const std::string& chosen, FileSystem& fs);
