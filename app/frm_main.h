#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/backup_status.h"
#include "app/layout.h"
#include "app/nightly_schedule.h"
#include "app/notice.h"
#include "backup/backup_engine.h"
#include "backup/worker.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// What the form needs from the window toolkit that shows it.
class FormHost {
 public:
  virtual ~FormHost() = default;
  // Shows the folder picker with this title; the chosen folder, or "" when cancelled.
  virtual std::string BrowseForFolder(const std::string& title) = 0;
  // Ends the process at once; nothing after it runs.
  virtual void EndProgram() = 0;
  // Shows the form's current state: the boxes, the clock label, the caption, the buttons'
  // greying and tooltips, and the trigger.
  virtual void Refresh() = 0;
  // Shows a desktop notification: its text, marked as a failure where it is one, with its
  // action where the toolkit offers actions; none where the toolkit offers no notifications.
  virtual void Notify(const Notice& /*notice*/) {}
  // From any thread: has the window's thread call FrmMain::HandleEvents soon, through the
  // toolkit's own queue of events. Called again before that, it may ask only once.
  virtual void Wake() = 0;
};

// The main window's logic, free of any toolkit: the state of its controls, its event
// handlers and their failure policies. A front end maps its widgets and timers onto it.
//
// Everything here runs on the window's thread, which never waits on the backup drive or the
// database's: backups, the scan of the root and the looks at a chosen folder are jobs for
// threads of their own, which report back through HandleEvents and never touch the form.
class FrmMain {
 public:
  FrmMain(FormHost& host, FileSystem& fs, Clock& clock, const ProgramFiles& files);

  // What the control of this role shows now; its designed text for controls the form never
  // changes. Not for layout::Role::kStatic, whose texts are the table's own.
  std::string Text(layout::Role role) const;
  // The tooltip the control of this role shows now: its designed one, or none, except for
  // "Run Now" while a backup runs ("Backup in progress: 45 %").
  std::string Tooltip(layout::Role role) const;
  // Whether the control of this role takes clicks now: "Run Now" is greyed while a backup runs.
  bool Enabled(layout::Role role) const;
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

  // Fills the boxes from the settings file, puts the version into the caption and starts the
  // scan of the backup root for its newest backup. A settings file that exists but cannot be
  // read is logged.
  void Load();
  // The trigger: runs the night's backup at the first tick at or after its 12:01 AM, once a
  // night, when both folders are set (see NightlySchedule). Its first tick with no backup
  // running and the root's scan done makes the catch-up backup instead, when that is due (see
  // CatchUpAtStart); that backup serves the night the tick falls in. A scheduled backup that
  // failed because its drive was not connected is made again once the drive is back: the
  // trigger looks for it at its first tick in each minute, until a backup is made or the next
  // night's is due.
  void Timer1Tick();
  // The clock: updates the label and turns the trigger back on after its backup.
  void Timer2Tick();
  void Command1Click();  // choose the database folder
  void Command4Click();  // choose the backup root
  // "Run Now": starts a backup unless one is running, which the greyed button says.
  void Command2Click();
  // Any request to close the window ends the program at once, without saving. A backup run in
  // progress is stopped, and its temporary copy and an empty folder of its own removed, unless
  // the disk takes longer than kEndWaitsForDisk: then the next run's cleanup removes them.
  void QueryUnload();
  static constexpr std::chrono::milliseconds kEndWaitsForDisk{500};
  // Whether QueryUnload was called: a run in progress stops at its next step. From any thread.
  bool Ending() const { return runs_.StopRequested(); }

  // What the jobs reported since the last call: run starts, progress and ends, scans, looks.
  // On the window's thread, when FormHost::Wake asked for it.
  void HandleEvents();
  // How many jobs were started whose report HandleEvents has not handled yet.
  int JobsInFlight() const { return jobs_in_flight_; }

  // From a "Run Now" or scheduled run's start until HandleEvents takes in its end.
  bool BackupRunning() const { return busy_; }
  // Whether the backup root was a folder when a job last looked (the root's scan, a run's end,
  // the look at a chosen root).
  bool BackupRootSeen() const { return root_seen_; }

  // The state of the backups for the notification-area icon. A failed run of any kind is
  // also announced through FormHost::Notify, as is a backup made by "Run Now" and a chosen
  // folder the settings file could not store (the runs use it all the same, until the program
  // ends); a successful automatic run is not.
  const BackupStatus& Status() const { return status_; }

  // Whether a check of the kept copies is started and its end not yet taken in.
  bool CheckRunning() const { return checks_pending_ > 0; }

  // Whether a night whose backup is missing is caught up at start: on, with both folders set
  // and no complete backup under the root dated at or after the latest 12:01 AM, the trigger's
  // first tick makes one backup. Read from the settings file by Load.
  bool CatchUpAtStart() const { return catch_up_at_start_; }
  // Takes the choice and stores it; a failure to store it is logged, and the choice holds
  // until the program ends.
  void SetCatchUpAtStart(bool on);

  FormIdentity Form() const { return {"FrmMain", caption_}; }

  // A job for one of the form's threads: it works there and returns what the window's thread
  // then does with its result, which HandleEvents runs.
  using Job = std::function<std::function<void()>()>;
  // Runs job on the backups' thread, after the runs posted before it and before those posted
  // after it: a restore and its list never run beside a backup. A job that looks at Ending
  // between its steps ends there when the program does.
  void StartAfterRuns(Job job) { Start(runs_, std::move(job)); }
  // The error log the runs write.
  ErrorLog& Log() { return engine_.log(); }
  // Shows a desktop notification, as the form's own are shown.
  void Notify(const Notice& notice) { host_.Notify(notice); }

 private:
  enum class RunKind { kNightly, kCatchUp, kRunNow, kDriveReturned };
  void Start(Worker& worker, Job job);
  // From any thread.
  void PostEvent(std::function<void()> event);

  void ChooseFolder(Settings::Key key);
  // Shows and stores a chosen folder, once a job has normalised it; for the backup root, with
  // the volume it lies on and whether it is a folder.
  void TakeChoice(Settings::Key key, const std::string& folder, const std::string& volume,
                  bool root_seen);
  // Looks for the newest complete backup under the root the box shows.
  void ScanRoot();
  RunPlan Plan();
  NightlyReadiness Readiness() const;
  bool FoldersSet() const { return !text1_.empty() && !text2_.empty(); }
  // A run of the trigger: off until the clock's first tick after its own backup ends.
  void RunScheduled(RunKind kind);
  // One backup run, kept in the status and announced as its kind asks when it ends.
  void RunBackup(RunKind kind);
  void ShowProgress(int percent);
  void EndRun(RunKind kind, const LocalTime& started, const std::string& root,
              const RunOutcome& outcome, bool root_seen);
  // After a night's run, made or failed: reads about as many bytes of the older copies back as
  // the copy made, or as the newest kept copy (see BackupEngine::CheckKeptCopies). Not shown as a
  // run: "Run Now" stays usable, and a backup asked for meanwhile starts once the check is done.
  void CheckKeptCopies(const RunOutcome& made);
  void EndCheck(const std::string& root, const CheckOutcome& outcome);
  // At the first tick in each minute while a missing drive is awaited, looks whether it is
  // back, and makes the backup again when it is.
  void CheckDrive(const LocalTime& now);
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
  std::string checked_last_;      // the kept copy the nightly check read last
  std::string check_round_end_;   // the newest kept copy of that check's round
  bool catch_up_pending_ = true;  // until the trigger's first tick with no backup running
  bool busy_ = false;             // a backup run is started and its end not yet taken in
  bool root_seen_ = false;
  int scans_pending_ = 0;
  int checks_pending_ = 0;
  bool drive_look_pending_ = false;
  int jobs_in_flight_ = 0;
  // A scheduled backup that failed because its drive was not connected.
  struct DriveAwaited {
    LocalSeconds night;           // LatestNightlyTime of the failed run: the wait ends with it
    LocalSeconds checked_minute;  // the local minute of the latest look at the drive
  };
  std::optional<DriveAwaited> drive_awaited_;
  // Why the folder chosen last could not be stored in the settings file, per box.
  std::optional<Failure> unsaved_root_;
  std::optional<Failure> unsaved_database_folder_;

  // What the jobs reported, for HandleEvents; filled from their threads.
  std::mutex events_mutex_;
  std::deque<std::function<void()>> events_;
  // Last, so that they end first, while what their jobs use still exists: the backups and the
  // root's scans, one at a time, and the short looks at a chosen folder or a missing drive,
  // which must not wait behind a backup.
  Worker looks_;
  Worker runs_;
};

// "VRK Auto Backup v1.0.0": major, minor and revision of the program's version.
std::string VersionCaption();

// A chosen folder as the boxes show and the settings file stores it: without one trailing
// separator, except that a lone separator stays, and without surrounding spaces unless the
// chosen path names an existing folder as it is ("Backups " is a valid name on POSIX).
std::string NormalisedFolder(const std::string& chosen, FileSystem& fs);
