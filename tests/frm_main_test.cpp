#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/frm_main.h"
#include "backup/clean_all_path.h"
#include "click_effects.h"
#include "engine_fixture.h"
#include "fake_form_host.h"
#include "held_elsewhere.h"
#include "links.h"
#include "scoped_environment.h"

namespace fs = std::filesystem;

namespace {

// The date is 22 December 2026 unless a day is given, so a table row can state a time alone: At(0,
// 1) is 12:01 AM on the 22nd and At(0, 1, 0, 23) is the night after.
LocalTime At(int hour, int minute, int second = 0, int day = 22) {
  return LocalTime{2026, 12, day, hour, minute, second};
}

// count times a second apart from the first, all within its day.
std::vector<LocalTime> EverySecond(LocalTime first, int count) {
  // Just the day is taken over from first; At supplies the year and month, so this serves times in
  // December 2026 only.
  std::vector<LocalTime> times;
  int start = first.hour * 3600 + first.minute * 60 + first.second;
  // The second bound ends the list at midnight, because the day does not advance.
  // EverySecond(At(0, 0, 58), 64) starts at second 58 and ends at second 121, which is 12:02:01
  // AM.
  for (int s = start; s < start + count && s < 24 * 3600; ++s)
    times.push_back(At(s / 3600, s / 60 % 60, s % 60, first.day));
  return times;
}

// The parts stay in the order given and are not sorted, so the caller must pass them in the order
// the clock is to show them.
std::vector<LocalTime> Join(std::initializer_list<std::vector<LocalTime>> parts) {
  std::vector<LocalTime> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Gives text such as "12-22-2026 12-01-00-AM". The date is part of it, so runs at the same time on
// two nights stay apart, and a failed comparison prints times that can be read.
std::string Label(const LocalTime& t) {
  return MonthDayYear(t) + " " + HourMinuteSecondAmPm(t);
}

}  // namespace

// The folders, settings, clock and faulty file system come from FolderTest. The constructor does
// not call Load, so a test can still change the settings file before the form reads it.
class FrmMainTest : public FolderTest {
 protected:
  FrmMainTest() : form_(host_ui_, faulty_, clock_, program_) {}

  // Counts by name alone, so a folder without a finished copy counts too. The root must exist,
  // since the iterator throws on a missing folder.
  int BackupFolders() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(root_))
      n += HasBackupFolderPrefix(entry.path().filename().string());
    return n;
  }
  // Backups started so far: each copies the database once. Cheaper than listing the root,
  // for tests that tick through whole days.
  int CopiesStarted() const { return faulty_.Calls(FaultyFileSystem::Op::kCopyData); }

  // Both timers tick once, as they do every second.
  void TickAt(LocalTime t) {
    clock_.Set(t);
    // A direct call would tick even a timer that is off, so the test has to ask first, as a
    // window's timer would.
    if (form_.Timer1Enabled()) form_.Timer1Tick();
    EXPECT_TRUE(host_ui_.Settle(form_));
    EXPECT_TRUE(host_ui_.Settle(form_));
    // The clock ticks after the run has been taken in, so this same tick can turn the trigger on
    // again for the next second.
    form_.Timer2Tick();
  }

  // Declared before form_, which is constructed with it: members are built in this order and
  // destroyed in reverse, so the host outlives the form.
  FakeFormHost host_ui_;
  FrmMain form_;
};

TEST_F(FrmMainTest, LoadFillsTheBoxesAndTheCaption) {
  EXPECT_EQ(form_.Caption(), "VRK Auto Backup");
  // This is the designed text, which no clock tick produces: midnight is shown as 12:00 AM. It
  // therefore tells whether the clock has ticked yet.
  EXPECT_EQ(form_.Label4(), "Current Time: 00:00 AM");
  std::vector<std::string> shown;  // what the window showed at its last redraw
  host_ui_.on_refresh = [&] { shown = {form_.Text1(), form_.Text2(), form_.Caption()}; };
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // The callback refers to the local variable shown, and the host outlives it, so the callback is
  // taken away before the test ends.
  host_ui_.on_refresh = nullptr;
  EXPECT_EQ(form_.Text1(), root_);
  EXPECT_EQ(form_.Text2(), database_folder_);
  EXPECT_EQ(form_.Caption(), "VRK Auto Backup v1.0.0");
  EXPECT_TRUE(form_.Timer1Enabled());
  // Comparing with the last redraw catches a form that sets its texts after asking the window to
  // redraw; the getters alone would not show that.
  EXPECT_EQ(shown, (std::vector<std::string>{root_, database_folder_, form_.Caption()}))
      << "the window was not redrawn with what was loaded";
  EXPECT_EQ(form_.Label4(), "Current Time: 00:00 AM") << "until the first clock tick";
}

TEST_F(FrmMainTest, LoadCopesWithAnyKindOfSettingsFile) {
  // One slash and 299 letters make the 300 characters of the last case.
  std::string long_root = "/" + std::string(299, 'r');
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string text1;
    std::string text2;
  };
  const Case cases[] = {
      {"absent", [&] { fs::remove(dir_ / "program/settings.ini"); }, "", ""},
      {"a folder",
       [&] {
         fs::remove(dir_ / "program/settings.ini");
         fs::create_directory(dir_ / "program/settings.ini");
       },
       "", ""},
      {"300-character value",
       [&] { dir_.Write("program/settings.ini", SettingsText(long_root, "/d")); }, long_root, "/d"},
  };
  for (const Case& c : cases) {
    // The case before may have left a file or a folder under this name, and remove_all takes away
    // either. In the case "absent" the later remove then finds nothing, which is no error.
    fs::remove_all(dir_ / "program/settings.ini");
    c.prepare();
    // Each case gets a new form, so a text left from the case before cannot pass for one that was
    // loaded.
    FrmMain form(host_ui_, faulty_, clock_, dir_ / "program");
    form.Load();
    EXPECT_TRUE(host_ui_.Settle(form));
    EXPECT_EQ(form.Text1(), c.text1) << c.name;
    EXPECT_EQ(form.Text2(), c.text2) << c.name;
    EXPECT_EQ(form.Caption(), "VRK Auto Backup v1.0.0") << c.name;
  }
}

TEST_F(FrmMainTest, TheClockLabelShowsTwoDigitTwelveHourTime) {
  // Hours 0 and 12 both show as 12 and differ in AM and PM, hour 13 wraps to 01, and seconds are
  // dropped, not rounded: 23:59:59 stays 11:59 PM.
  const std::pair<LocalTime, const char*> cases[] = {
      {At(0, 0), "Current Time: 12:00 AM"},  {At(0, 1, 59), "Current Time: 12:01 AM"},
      {At(9, 5), "Current Time: 09:05 AM"},  {At(12, 0), "Current Time: 12:00 PM"},
      {At(13, 5), "Current Time: 01:05 PM"}, {At(23, 59, 59), "Current Time: 11:59 PM"},
  };
  for (const auto& [time, label] : cases) {
    clock_.Set(time);
    form_.Timer2Tick();
    EXPECT_EQ(form_.Label4(), label);
  }
}

TEST_F(FrmMainTest, EachNightIsServedOnceWhateverTheClockDoes) {
  struct Case {
    const char* name;
    std::vector<LocalTime> ticks;
    std::vector<LocalTime> runs;  // the ticks that start a backup
    // The tick before which the database folder is chosen; until then it is empty.
    size_t database_folder_from = 0;
  };
  // The night served in 2030 must not block the nights after the clock is set right: 2 PM on the
  // 22nd starts nothing, but 12:01 AM on the 23rd runs again.
  const LocalTime far_ahead{2030, 6, 1, 0, 1, 0};
  // A night falls due when the clock reaches or passes 12:01 AM between two ticks. In the row with
  // the sleep, 11:59 PM on the 21st is followed by 7:00:00 AM on the 22nd, so the run starts at
  // 7:00:00 and 7:00:01 starts nothing. A first tick at 12:02 AM has passed nothing and waits for
  // the 23rd. A night already served stays served when the clock goes back by minutes or by a day.
  const Case cases[] = {
      {"a tick in the minute 12:01 AM", {At(0, 1, 0)}, {At(0, 1, 0)}},
      {"the last second of the minute", {At(0, 1, 59)}, {At(0, 1, 59)}},
      {"a tick a second through the minute", EverySecond(At(0, 0, 58), 64), {At(0, 1, 0)}},
      {"started at 12:02 AM: the next night",
       {At(0, 2), At(0, 30), At(12, 1), At(23, 59, 59), At(0, 0, 59, 23), At(0, 1, 0, 23)},
       {At(0, 1, 0, 23)}},
      {"12:01 PM is not the night", {At(12, 0, 59), At(12, 1), At(12, 1, 30), At(12, 30)}, {}},
      {"a folder empty throughout the minute: the night passes",
       Join({EverySecond(At(0, 1, 0), 60), {At(0, 2, 0), At(0, 30), At(0, 1, 0, 23)}}),
       {At(0, 1, 0, 23)},
       60},
      {"a folder set late in the minute",
       {At(0, 1, 0), At(0, 1, 1), At(0, 1, 40), At(0, 1, 41)},
       {At(0, 1, 40)},
       2},
      {"a folder empty at the first tick after a sleep: the night passes",
       {At(23, 59, 0, 21), At(7, 0, 0), At(7, 0, 1), At(0, 1, 0, 23)},
       {At(0, 1, 0, 23)},
       2},
      {"a sleep over 12:01 AM", {At(23, 59, 0, 21), At(7, 0, 0), At(7, 0, 1)}, {At(7, 0, 0)}},
      {"a sleep over 12:30 AM after the run",
       {At(0, 1, 0), At(8, 0, 0, 23), At(8, 0, 1, 23), At(0, 1, 0, 24)},
       {At(0, 1, 0), At(8, 0, 0, 23), At(0, 1, 0, 24)}},
      {"the clock jumps forward over 12:01 AM", {At(0, 0, 50), At(0, 5), At(0, 6)}, {At(0, 5)}},
      {"daylight saving skips 12:01 AM",
       {At(23, 59, 58, 21), At(23, 59, 59, 21), At(1, 0, 0), At(1, 0, 1)},
       {At(1, 0, 0)}},
      {"daylight saving repeats 12:01 AM",
       {At(0, 0, 59), At(0, 1, 0), At(0, 59, 59), At(0, 0, 0), At(0, 0, 59), At(0, 1, 0),
        At(0, 1, 30)},
       {At(0, 1, 0)}},
      {"set back over 12:01 AM after the run",
       {At(0, 1), At(0, 5), At(0, 0, 30), At(0, 1, 10), At(0, 2)},
       {At(0, 1)}},
      {"set back to the evening before after the run",
       {At(0, 1), At(0, 3), At(23, 59, 0, 21), At(0, 1, 0), At(0, 1, 30)},
       {At(0, 1)}},
      {"set back a day into the minute 12:01 AM after the run",
       {At(0, 1), At(0, 5), At(0, 1, 30, 21), At(0, 1, 31, 21), At(0, 1, 0)},
       {At(0, 1)}},
      {"set forward by days",
       {At(0, 1), At(10, 0, 0, 26), At(10, 0, 1, 26), At(23, 59, 59, 26)},
       {At(0, 1), At(10, 0, 0, 26)}},
      {"far ahead, then set right",
       {far_ahead, {2030, 6, 1, 9, 0, 0}, At(14, 0), At(0, 1, 0, 23), At(0, 1, 0, 24)},
       {far_ahead, At(0, 1, 0, 23), At(0, 1, 0, 24)}},
  };
  for (const Case& c : cases) {
    // The rows share times and therefore backup folder names, so each one starts with an empty
    // root.
    fs::remove_all(root_);
    fs::create_directory(root_);
    dir_.Write("program/settings.ini",
               SettingsText(root_, c.database_folder_from == 0 ? database_folder_ : ""));
    FrmMain form(host_ui_, faulty_, clock_, dir_ / "program");
    form.Load();
    EXPECT_TRUE(host_ui_.Settle(form));
    std::vector<std::string> runs;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      // Index 0 means that the folder is in the settings file from the start. In the row with 60,
      // ticks 0 to 59 fill the minute 12:01 AM with no folder set; it is chosen before tick 60, at
      // 12:02:00, when that night has passed.
      if (i == c.database_folder_from && i > 0) {
        host_ui_.picked = database_folder_;
        form.Command1Click();
        EXPECT_TRUE(host_ui_.Settle(form));
      }
      // Counted after the folder choice has settled and before the timers tick, so a new folder
      // can be laid to this tick alone.
      int folders_before = BackupFolders();
      // Both timers tick, as the front ends run them.
      clock_.Set(c.ticks[i]);
      if (form.Timer1Enabled()) form.Timer1Tick();
      EXPECT_TRUE(host_ui_.Settle(form));
      form.Timer2Tick();
      if (BackupFolders() != folders_before) runs.push_back(Label(c.ticks[i]));
    }
    std::vector<std::string> expected;
    for (const LocalTime& t : c.runs) expected.push_back(Label(t));
    EXPECT_EQ(runs, expected) << c.name;
    // The last clock tick came after the last run had been taken in, so the trigger must be on
    // even in rows whose final tick ran a backup.
    EXPECT_TRUE(form.Timer1Enabled()) << c.name << ": the trigger ticks again after a run";
    EXPECT_EQ(form.Label4(), "Current Time: " + HourMinuteAmPm(c.ticks.back())) << c.name;
  }
}

TEST_F(FrmMainTest, ExactlyOneScheduledRunEachNight) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // Two nights and the day between, one tick a second.
  std::vector<std::string> runs;
  // The first tick is midnight at the start of the 22nd, a minute before the night is due, so both
  // nights are reached by ticking and neither depends on how the program starts.
  for (int day = 22; day <= 23; ++day) {
    for (int second = 0; second < 24 * 3600; ++second) {
      // The copies are counted rather than the folders listed, because this runs 172,800 times.
      int copies_before = CopiesStarted();
      TickAt(At(second / 3600, second / 60 % 60, second % 60, day));
      if (CopiesStarted() != copies_before) runs.push_back(HourMinuteSecondAmPm(clock_.Now()));
    }
  }
  // The labels carry no date, so the two nights give the same text twice; the folder count below
  // confirms that two separate backups remain.
  EXPECT_EQ(runs, (std::vector<std::string>{"12-01-00-AM", "12-01-00-AM"}));
  EXPECT_EQ(BackupFolders(), 2);
}

// Past 2038-01-19 local seconds no longer fit in 32 bits, and 2100 is no leap year: the nightly
// run still starts at 12:01:00 AM, names its folder by its night and keeps the last 13 days.
TEST_F(FrmMainTest, NightsPastTwentyThirtyEightRunAtTwelveOhOne) {
  const LocalTime nights[] = {
      {2038, 1, 19}, {2038, 1, 20}, {2040, 6, 1}, {2100, 3, 1}, {2106, 2, 8}, {2400, 2, 29},
  };
  for (const LocalTime& night : nights) {
    SCOPED_TRACE(MonthDayYear(night));
    fs::remove_all(root_);
    fs::create_directory(root_);
    // Counting in whole days makes "so many days before" right across months and leap years: the
    // day before 1 March 2100 is 28 February.
    const LocalDays day = DaysFromCivil(night.year, night.month, night.day);
    // Gives the path of the backup made at 12:01:00 AM so many days before the night. With 0 it is
    // the folder that the run in this test has to make.
    auto backup_of = [&](int days_ago) {
      LocalTime date = CivilFromDays(day - days_ago);
      date.minute = 1;
      return JoinPath(root_, BackupFolderName(date, date));
    };
    // 13 and 14 lie on the two sides of the limit, so a limit wrong by one day fails in one
    // direction or the other; 1 and 400 lie well inside and well outside it.
    for (int days_ago : {1, 13, 14, 400}) {
      RealFileSystem().MakeFolderPath(backup_of(days_ago));
      dir_.Write("backups/" + BaseName(backup_of(days_ago)) + "/database.vrk", "old");
    }
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    LocalTime evening = CivilFromDays(day - 1);
    evening.hour = 23;
    evening.minute = 59;
    clock_.Set(evening);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    std::vector<std::string> runs;
    // The 240 ticks start at 11:59:00 PM. Tick 60 is midnight, tick 120 is 12:01:00 AM, where the
    // run is due, and the last one is 12:02:59 AM, late enough to show a second run.
    for (int tick = 0; tick < 4 * 60; ++tick) {
      const int before = CopiesStarted();
      clock_.Set(SecondsLater(evening, tick));
      if (form.Timer1Enabled()) form.Timer1Tick();
      EXPECT_TRUE(ui.Settle(form));
      form.Timer2Tick();
      if (CopiesStarted() != before) runs.push_back(Label(clock_.Now()));
    }
    LocalTime due = night;
    due.minute = 1;
    EXPECT_EQ(runs, std::vector<std::string>{Label(due)});
    EXPECT_EQ(ReadWhole(JoinPath(backup_of(0), "database.vrk")), kDatabase);
    EXPECT_TRUE(Exists(backup_of(1)));
    EXPECT_TRUE(Exists(backup_of(13)));
    EXPECT_FALSE(Exists(backup_of(14)));
    EXPECT_FALSE(Exists(backup_of(400)));
    // The next night is missed once its minute 12:01 AM has passed without a run.
    EXPECT_EQ(form.Status().Look(SecondsLater(due, 24 * 3600 + 59)), IconLook::kNormal);
    // Look takes the time to judge by, so the next night can be asked about without moving the
    // clock or ticking through a day.
    EXPECT_EQ(form.Status().Look(SecondsLater(due, 24 * 3600 + 60)), IconLook::kWarning);
    EXPECT_EQ(ErrorLogText(), "<missing>");
  }
}

TEST_F(FrmMainTest, StartingBetweenTwelveOhTwoAndTwelveThirtyWaitsForTheNextNight) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // Starts at 12:02:00 AM on the 22nd and ends at 12:01:59 AM on the 23rd, so one whole due minute
  // is covered, at the very end.
  for (int second = 2 * 60; second < 24 * 3600 + 2 * 60; ++second) {
    // Second 86,460 gives day 23 and, after the remainder, second 60 of that day: 12:01:00 AM,
    // when the one run starts.
    int day = 22 + second / (24 * 3600);
    int s = second % (24 * 3600);
    TickAt(At(s / 3600, s / 60 % 60, s % 60, day));
  }
  EXPECT_EQ(BackupFolders(), 1);
  EXPECT_TRUE(fs::exists(root_ + "/AutoBackup_12-23-2026_12-01-00-AM/database.vrk"));
}

TEST_F(FrmMainTest, RunNowKeepsTheTriggerArmedAndNeverOverlapsTheNightlyRun) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(At(0, 1, 0));
  // Until the window's thread takes in the run's end, the form sees the run in progress,
  // whatever its thread has done meanwhile.
  form_.Command2Click();
  EXPECT_TRUE(form_.BackupRunning());
  EXPECT_FALSE(form_.Enabled(layout::Role::kRunNow)) << "greyed while the run is busy";
  EXPECT_EQ(form_.Tooltip(layout::Role::kRunNow), "Backup in progress: 0 %");
  form_.Timer1Tick();     // the night is due, and waits
  form_.Command2Click();  // a second click starts nothing
  EXPECT_TRUE(host_ui_.Settle(form_));
  // The trigger turns itself off when it starts a backup. Finding it on shows that its tick during
  // "Run Now" started nothing and left the night due.
  EXPECT_TRUE(form_.Timer1Enabled()) << "the nightly run was neither lost nor overlapped";
  EXPECT_TRUE(form_.Enabled(layout::Role::kRunNow));
  EXPECT_EQ(form_.Tooltip(layout::Role::kRunNow), "");
  EXPECT_EQ(BackupFolders(), 1);
  clock_.Set(At(0, 1, 2));
  form_.Timer1Tick();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // The nightly run has ended, but no clock tick has followed, and it is the clock tick that turns
  // the trigger on again.
  EXPECT_FALSE(form_.Timer1Enabled());
  EXPECT_EQ(BackupFolders(), 2);
}

TEST_F(FrmMainTest, ARunNowLastingPastTheMinuteIsFollowedByTheNightlyRun) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(At(0, 0, 59));
  // This tick lets the form see a time before 12:01 AM. Were its first tick at 12:02 AM or later,
  // it would wait for the next night and the test would prove nothing.
  form_.Timer1Tick();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // The trigger reaches 12:01 AM and ticks on while a "Run Now" backup lasts until 12:03 AM.
  form_.Command2Click();
  // There is no Settle between these ticks, so the form takes the manual backup to be running
  // through all three, however soon its thread has finished.
  for (LocalTime t : {At(0, 1, 0), At(0, 2, 0), At(0, 3, 0)}) {
    clock_.Set(t);
    form_.Timer1Tick();
  }
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(BackupFolders(), 1);
  // The first tick after the manual run has been taken in serves the night, two minutes late. The
  // folder is named by the time the run starts, 12:03:01 AM, and not by 12:01 AM.
  clock_.Set(At(0, 3, 1));
  form_.Timer1Tick();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(BackupFolders(), 2) << "the night stayed due";
  EXPECT_TRUE(Exists(root_ + "/AutoBackup_12-22-2026_12-03-01-AM/database.vrk"));
  // One more tick shows that the late run has used up the night.
  clock_.Set(At(0, 3, 2));
  form_.Timer1Tick();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(BackupFolders(), 2);
}

TEST_F(FrmMainTest, TheTriggerIsOffOnlyWhileItsOwnBackupRuns) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(At(0, 1, 0));
  form_.Timer1Tick();
  // The clock keeps ticking while the run works; the trigger must not.
  form_.Timer2Tick();
  // Nothing has settled since the run started, so the form still counts it as running and the
  // clock tick above must leave the trigger off.
  EXPECT_FALSE(form_.Timer1Enabled());
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(BackupFolders(), 1);
  form_.Timer2Tick();
  EXPECT_TRUE(form_.Timer1Enabled()) << "on again at the clock's first tick after the run";
}

TEST_F(FrmMainTest, AChoiceMadeWhileARunWorksServesTheNextRun) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  const std::string later_root = dir_.MakeFolder("later-root");
  form_.Command2Click();
  host_ui_.picked = later_root;
  // The root is chosen with no Settle after the click on "Run Now", so the form still has that run
  // in progress when the choice is made.
  form_.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(form_.Text1(), later_root);
  EXPECT_EQ(BackupFolders(), 1) << "the run in progress kept the root it started with";
  // The clock has not moved, so the second backup bears the time of the first; the root it lies in
  // tells which folder setting it used.
  form_.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_TRUE(Exists(later_root + "/AutoBackup_12-22-2026_12-01-05-AM/database.vrk"));
}

TEST_F(FrmMainTest, ChoosingAFolderNormalisesShowsAndSavesIt) {
  struct Case {
    std::string picked;
    std::string stored;
  };
  // Spaces around the path go, and so does a single trailing separator, which is why "/srv/data//"
  // keeps one. "/" stays whole, since nothing would be left of it, while "E:/" becomes "E:".
  const Case cases[] = {
      {"/srv/data", "/srv/data"},     {"/srv/data/", "/srv/data"},
      {"  /srv/data  ", "/srv/data"}, {"/", "/"},
      {"/srv/data//", "/srv/data/"},  {"E:/", "E:"},
  };
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  for (const Case& c : cases) {
    const std::string stored = Native(c.stored);
    host_ui_.picked = Native(c.picked);
    // Command1 sets the database folder and Command4 the backup root. The same picked path goes
    // through both, so both must normalise alike and store under their own key.
    form_.Command1Click();
    EXPECT_TRUE(host_ui_.Settle(form_));
    EXPECT_EQ(form_.Text2(), stored) << c.picked;
    EXPECT_EQ(StoredSetting(Settings::Key::kDatabaseLocation), stored);
    form_.Command4Click();
    EXPECT_TRUE(host_ui_.Settle(form_));
    EXPECT_EQ(form_.Text1(), stored) << c.picked;
    EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), stored);
  }
  EXPECT_EQ(host_ui_.picker_titles.front(), "Select a folder");
}

TEST_F(FrmMainTest, EveryButtonOfTheLayoutDoesItsOwnJob) {
  // Each clickable role, clicked as the front ends do, through the layout table.
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  std::string chosen = dir_.MakeFolder("chosen");
  std::vector<std::string> clicked;
  for (const layout::Control& control : layout::kControls) {
    // Controls that take no click are passed over; the list of names checked at the end proves
    // that the loop did not pass over a button as well.
    if (!layout::IsClickable(control.role)) continue;
    clicked.push_back(control.name);
    // Clears what the button before did: the root is emptied, the settings are written back and
    // loaded again. The effect seen below then belongs to this button alone.
    fs::remove_all(root_);
    fs::create_directory(root_);
    dir_.Write("program/settings.ini", SettingsText(root_, database_folder_));
    form_.Load();
    EXPECT_TRUE(host_ui_.Settle(form_));
    // A folder is offered even for "Run Now", so a button that wrongly opened the picker would
    // change a text and be noticed.
    host_ui_.picked = chosen;
    form_.Click(control.role);
    EXPECT_TRUE(host_ui_.Settle(form_));
    // The three values are a changed database folder, a changed root and one backup made. A button
    // that did its own job and another's as well would fail.
    ClickEffect seen{form_.Text2() == chosen, form_.Text1() == chosen, BackupFolders() == 1};
    EXPECT_EQ(seen, ExpectedEffectOf(control.role)) << control.name;
    // What the window shows is what the settings file keeps.
    EXPECT_EQ(StoredSetting(Settings::Key::kDatabaseLocation), form_.Text2()) << control.name;
    EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), form_.Text1()) << control.name;
    EXPECT_EQ(form_.Text(layout::Role::kDatabaseBox), form_.Text2()) << control.name;
    EXPECT_EQ(form_.Text(layout::Role::kBackupBox), form_.Text1()) << control.name;
  }
  EXPECT_EQ(clicked, (std::vector<std::string>{"Command1", "Command4", "Command2"}));
}

TEST_F(FrmMainTest, TheFormAnswersEachControlsTextByRole) {
  // Before loading, every control shows its designed text.
  for (const layout::Control& control : layout::kControls) {
    if (control.role == layout::Role::kStatic) continue;
    EXPECT_EQ(form_.Text(control.role), control.text) << control.name;
  }
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(At(13, 5));
  form_.Timer2Tick();
  EXPECT_EQ(form_.Text(layout::Role::kBackupBox), form_.Text1());
  EXPECT_EQ(form_.Text(layout::Role::kDatabaseBox), form_.Text2());
  EXPECT_EQ(form_.Text(layout::Role::kClockLabel), "Current Time: 01:05 PM");
  EXPECT_EQ(form_.Text(layout::Role::kRunNow), "Run Now");
}

TEST_F(FrmMainTest, CancellingThePickerChangesNothing) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  std::string before = ReadWhole(dir_ / "program/settings.ini");
  // An empty path is how the picker reports that it was cancelled.
  host_ui_.picked = "";
  form_.Command1Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  form_.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(form_.Text1(), root_);
  EXPECT_EQ(form_.Text2(), database_folder_);
  // The whole file is compared, so even a rewrite that kept both folders but altered something
  // else would show.
  EXPECT_EQ(ReadWhole(dir_ / "program/settings.ini"), before);
}

TEST_F(FrmMainTest, AChoiceThatCannotBeSavedIsShownToldAndUsedByEveryRun) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  std::string new_data = dir_.MakeFolder("new-data");
  dir_.Write("new-data/database.vrk", "the new database");
  std::string new_root = dir_.MakeFolder("new-root");
  MakeBackup(1, true, new_root);
  // Both roots get a backup 20 days old, past the 13 days that are kept. Whichever of the two is
  // gone after the run tells which root was pruned.
  std::string expired_in_new_root = MakeBackup(20, true, new_root);
  MakeBackup(1);
  std::string expired_in_old_root = MakeBackup(20);
  // Only writes of settings.ini fail, so errorlog.txt can still take the two reports checked
  // below.
  faulty_.FailOn(FaultyFileSystem::Op::kWriteFileAtomically, "settings.ini",
                 SystemError::kReadOnly);

  host_ui_.picked = new_data;
  form_.Command1Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  host_ui_.picked = new_root;
  form_.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(form_.Text2(), new_data);
  EXPECT_EQ(form_.Text1(), new_root);
  EXPECT_EQ(StoredSetting(Settings::Key::kDatabaseLocation), database_folder_);
  EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), root_);
  const std::string notice =
      "The new folder could not be saved in settings.ini: " + MessageOf(SystemError::kReadOnly) +
      "; it is used until the program ends.";
  // The notice does not name the folder, so the two failed choices give the same text; the log
  // entries below do name it.
  EXPECT_EQ(host_ui_.notices, (std::vector<std::string>{notice, notice}));
  EXPECT_EQ(form_.Status().Look(kNow), IconLook::kWarning);
  EXPECT_NE(form_.Status().Tooltip(kNow).find(notice), std::string::npos)
      << form_.Status().Tooltip(kNow);
  EXPECT_EQ(ErrorReports(), 2) << ErrorLogText();
  for (const std::string& folder : {new_data, new_root})
    EXPECT_NE(ErrorLogText().find(MessageOf(SystemError::kReadOnly) + "; the new folder \"" +
                                  folder + "\" is used until the program ends"),
              std::string::npos)
        << ErrorLogText();

  // Run Now copies the database of the new folder into the new root and prunes that root.
  form_.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(ReadWhole(new_root + "/AutoBackup_12-22-2026_12-01-05-AM/database.vrk"),
            "the new database");
  EXPECT_FALSE(Exists(expired_in_new_root));
  EXPECT_TRUE(Exists(expired_in_old_root)) << "the root in settings.ini is not the one in use";
  EXPECT_FALSE(Exists(root_ + "/AutoBackup_12-22-2026_12-01-05-AM"));
  EXPECT_EQ(form_.Status().Look(kNow), IconLook::kWarning) << "still not saved";

  // Once both choices are stored, the warning goes.
  faulty_.Clear();
  host_ui_.picked = new_data;
  form_.Command1Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // Each folder is tracked on its own: storing the database folder does not clear the warning
  // while the root is still unsaved.
  EXPECT_EQ(form_.Status().Look(kNow), IconLook::kWarning) << "the root is still not saved";
  host_ui_.picked = new_root;
  form_.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(form_.Status().Look(kNow), IconLook::kNormal);
  EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), new_root);
  // Two of the three are the failed saves and the third is the backup made by "Run Now". The
  // choices that were stored add none.
  EXPECT_EQ(host_ui_.notices.size(), 3u) << "only the backup made is told after that";
}

TEST_F(FrmMainTest, ANewDatabaseFolderIsUsedByTheVeryNextRun) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  std::string other = dir_.MakeFolder("other");
  dir_.Write("other/database.vrk", "other database");
  host_ui_.picked = other;
  form_.Command1Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // The form is not loaded again between the choice and the run, so the run has to take the folder
  // the form holds now.
  form_.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(ReadWhole(root_ + "/AutoBackup_12-22-2026_12-01-05-AM/database.vrk"), "other database");
}

// A file system on which a test acts at the moments of a run, on the run's thread, and whose
// calls hang once told to, as those on a drive that stops answering do.
class HangingFileSystem : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  std::vector<DirEntry> List(const std::string& folder) override {
    HangIfTold();
    return FaultyFileSystem::List(folder);
  }
  EntryKind Kind(const std::string& path) override {
    HangIfTold();
    return FaultyFileSystem::Kind(path);
  }
  void RemoveFile(const std::string& path) override {
    HangIfTold();
    FaultyFileSystem::RemoveFile(path);
  }
  void RemoveEmptyFolder(const std::string& path) override {
    HangIfTold();
    FaultyFileSystem::RemoveEmptyFolder(path);
  }
  bool MakeFolder(const std::string& path) override {
    const bool made = FaultyFileSystem::MakeFolder(path);
    Moment();
    return made;
  }
  std::unique_ptr<FileHold> CreateHeldFile(const std::string& path) override {
    std::unique_ptr<FileHold> hold = FaultyFileSystem::CreateHeldFile(path);
    Moment();
    return hold;
  }
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    return FaultyFileSystem::CopyData(source, destination, chunk_bytes, [&](std::uint64_t copied) {
      Moment();
      progress(copied);
    });
  }
  void Rename(const std::string& from, const std::string& to) override {
    FaultyFileSystem::Rename(from, to);
    Moment();
  }

  // Atomic, because it is set on the run's thread and may be read by a file system call on
  // another.
  std::atomic<bool> hang{false};
  // Runs after the calls above that change the disk, and between the chunks of a copy.
  std::function<void()> moment;

 private:
  void HangIfTold() {
    while (hang) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Does nothing while no function is set. The function has to be set before the run starts, since
  // it is called from the run's thread without a lock.
  void Moment() {
    if (moment) moment();
  }
};

// The test's program folder, for a child process that starts the test afresh (death tests do
// so on Windows) and so has folders of its own.
constexpr char kParentProgramFolder[] = "VRK_TEST_PARENT_PROGRAM_FOLDER";
// Left in the program folder by a child whose run met no moment for the close.
constexpr char kNoClose[] = "no close";

// A close ends the whole process, so it takes place in a child process working on the parent's
// folders. The parent then judges by what is left on the disk.
class FrmMainCloseTest : public FrmMainTest {
 protected:
  // Whether a folder can go at once when a file in it was removed while still open, as on
  // POSIX systems; Windows takes such a file away only when its last handle closes, and so
  // the folder of a copy ended mid-way stays, empty, until a later run.
  bool FolderGoesWhileAFileInItIsOpen() {
    const std::string folder = dir_.MakeFolder("probe");
    std::ofstream open_file(folder + "/file");
    std::error_code error;
    fs::remove(folder + "/file", error);
    fs::remove(folder, error);
    // The folder is looked at while the file is still open; after the close below, the answer
    // would be the same on every system.
    const bool gone = !fs::exists(folder);
    open_file.close();
    fs::remove_all(folder, error);
    return gone;
  }

  // In the child: "Run Now" on the parent's folders, and a close at the first moment of the
  // run where close_now(the run's folder) holds; the run waits there until the close asks it
  // to stop, then goes on, on a disk that hangs from then on if disk_hangs.
  void RunNowAndClose(const std::function<bool(const std::string&)>& close_now, bool disk_hangs) {
    // The variable must be set before this runs: a std::string cannot be built from the null
    // pointer that getenv returns for an unknown name.
    const std::string program = std::getenv(kParentProgramFolder);
    HangingFileSystem disk(RealFileSystem());
    FakeFormHost host;
    FrmMain form(host, disk, clock_, program);
    form.Load();
    EXPECT_TRUE(host.Settle(form));
    // The root is taken from the loaded settings and not from root_, which in a child started
    // afresh would name that child's own folder.
    const std::string folder = JoinPath(form.Text1(), "AutoBackup_12-22-2026_12-01-05-AM");
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    disk.moment = [&] {
      // Asked at each moment, on the run's thread. As long as it is false the run goes on without
      // touching the lock.
      if (!close_now(folder)) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // The condition can hold again at later moments. Only the first one stops the run, so the
        // rest of it goes on as it would without the test.
        if (reached) return;
        reached = true;
      }
      changed.notify_all();
      while (!form.Ending()) std::this_thread::yield();
      // The disk starts to hang only once the close has been asked for, so what the run does from
      // then on meets it and what came before does not.
      disk.hang = disk_hangs;
    };
    form.Command2Click();
    // Waits 10 ms at a time and handles the form's events in between, so the run gets its answers
    // from this thread while the test waits for the moment.
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      if (changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return reached; })) break;
      // The moment needs this lock to report itself, so it must be free while events are handled.
      lock.unlock();
      form.HandleEvents();
      if (form.JobsInFlight() > 0) continue;
      // The run is over and the moment never came. The exit code is 0 here too, so this file is
      // what tells the parent that no close was tried.
      RealFileSystem().WriteFileAtomically(JoinPath(program, kNoClose), "");
      std::_Exit(0);
    }
    // This call is expected to end the process. If it returned, the parent's EXPECT_EXIT would
    // fail, since the child would not have exited.
    form.QueryUnload();
  }
};

TEST_F(FrmMainCloseTest, ACloseEndsTheProgramAndLeavesNoUnfinishedBackup) {
  // This process has threads (the form's worker among them): a child forked off it may inherit
  // a lock another thread held, and ThreadSanitizer stops a child that starts threads of its
  // own. The child starts afresh and runs this test from its start; it would name its own
  // folders here: the parent's naming stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* named = std::getenv(kParentProgramFolder);
  ScopedEnvironment parent(kParentProgramFolder, named ? named : program_.c_str());
  const std::string folder = root_ + "/AutoBackup_12-22-2026_12-01-05-AM";
  auto made = [](const std::string& run) { return fs::exists(run); };
  auto copied = [](const std::string& run) { return fs::exists(run + "/database.vrk"); };
  auto copying = [](const std::string& run) {
    return fs::exists(run) && !PartialCopiesIn(run, RealFileSystem()).empty();
  };
  struct Case {
    const char* name;
    bool large;  // a database of several chunks, so that the copy reports while it writes
    std::function<bool(const std::string&)> close_now;
    bool disk_hangs;
    bool backup_stays;
  };
  // The cases whose copy must report its progress come last: without reports they cannot be
  // tried.
  const Case cases[] = {
      {"once its folder is made", false, made, false, false},
      {"once the copy is made", false, copied, false, true},
      {"while the copy is written", true, copying, false, false},
      {"while the copy is written, the disk hanging", true, copying, true, false},
  };
  const std::string large(40u << 20, 'd');
  const bool folder_can_go = FolderGoesWhileAFileInItIsOpen();
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::remove(dir_ / (std::string("program/") + kNoClose));
    dir_.Write("data/database.vrk", c.large ? large : kDatabase);
    EXPECT_EXIT(RunNowAndClose(c.close_now, c.disk_hangs), testing::ExitedWithCode(0), "")
        << c.name;
    if (fs::exists(dir_ / (std::string("program/") + kNoClose))) {
      ASSERT_TRUE(c.large) << c.name << ": the run met no moment for the close";
      GTEST_SKIP() << "the copy made no pause: a clone, or a system copy without progress";
    }
    EXPECT_EQ(ErrorLogText(), "<missing>") << c.name;
    if (c.backup_stays) {
      // A finished copy is a backup, closed or not.
      EXPECT_EQ(ReadWhole(folder + "/database.vrk"), kDatabase) << c.name;
      EXPECT_TRUE(PartialCopiesIn(folder, RealFileSystem()).empty()) << c.name;
    } else if (c.disk_hangs) {
      // The end did not wait for the disk; what it could not remove is no backup.
      EXPECT_FALSE(fs::exists(folder + "/database.vrk")) << c.name;
    } else if (c.large && !folder_can_go) {
      EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << c.name << ": a temporary copy";
    } else {
      EXPECT_FALSE(fs::exists(folder)) << c.name << ": the run's folder, or its temporary copy";
      EXPECT_EQ(BackupFolders(), 0) << c.name;
    }
  }
}

TEST(NormalisedFolderTest, TrimsSpacesAndOneTrailingSeparator) {
  FileSystem& fs = RealFileSystem();
  EXPECT_EQ(NormalisedFolder(" ", fs), "");
  // No folder of this name exists, so the plain trimming applies: one separator goes from the end
  // and the space inside the name stays.
  EXPECT_EQ(NormalisedFolder(Native("/no such folder/a b/"), fs), Native("/no such folder/a b"));
  EXPECT_EQ(NormalisedFolder(Native("/"), fs), Native("/"));
  EXPECT_EQ(NormalisedFolder(Native(" / "), fs), Native("/"));
}

TEST_F(FrmMainTest, AChosenFolderKeepsTheSpacesOfItsOwnName) {
  const std::string spaced = JoinPath(dir_.path(), "Backups ");
  RealFileSystem().MakeFolderPath(spaced);
  const std::vector<DirEntry> made = RealFileSystem().List(dir_.path());
  // Looks at the name that was really stored, since a system that drops the final space makes the
  // folder without an error.
  if (std::none_of(made.begin(), made.end(),
                   [](const DirEntry& entry) { return entry.name == "Backups "; }))
    GTEST_SKIP() << "this system's path rules drop a name's final space, as Windows' do";
  // Removed by the program's own file system, which made it.
  struct RemoveSpaced {
    std::string path;
    // Runs however the test ends, also when it is skipped further down. A Failure is caught here,
    // because an exception leaving a destructor would end the program.
    ~RemoveSpaced() {
      std::string folder = path;
      CatchFailure([&] {
        CleanAllPath(folder, RealFileSystem());
        RealFileSystem().RemoveEmptyFolder(path);
      });
    }
  } remove_spaced{spaced};
  // The trimmed name is another folder, the one the choice must not turn into.
  const std::string trimmed = dir_.MakeFolder("Backups");
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  host_ui_.picked = spaced;
  form_.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(form_.Text1(), spaced);
  EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), spaced);
  // A second form has just the settings file to go by, so it shows whether the final space
  // survives being written and read.
  FrmMain restarted(host_ui_, faulty_, clock_, dir_ / "program");
  restarted.Load();
  EXPECT_TRUE(host_ui_.Settle(restarted));
  EXPECT_EQ(restarted.Text1(), spaced) << "read back as saved";
  form_.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_TRUE(
      Exists(JoinPath(JoinPath(spaced, "AutoBackup_12-22-2026_12-01-05-AM"), "database.vrk")));
  // The folder without the space must stay empty, or the backup went to the wrong one of the two.
  EXPECT_TRUE(RealFileSystem().List(trimmed).empty());

  struct Case {
    std::string picked;
    std::string stored;
  };
  // A folder that exists under the picked name is kept with its spaces; trimming is for names that
  // lead to no folder. " Backups " does not exist with its leading space, so it becomes "Backups"
  // and not "Backups " with the final one.
  const Case cases[] = {
      {spaced + PathSeparator(), spaced},  // one trailing separator still goes
      {" " + spaced, trimmed},             // no folder by that name: trimmed
      {" " + trimmed + "  ", trimmed},
  };
  for (const Case& c : cases) {
    host_ui_.picked = c.picked;
    // Command1 is used here, so these picks change the database folder and leave the root checked
    // above as it is.
    form_.Command1Click();
    EXPECT_TRUE(host_ui_.Settle(form_));
    EXPECT_EQ(form_.Text2(), c.stored) << "\"" << c.picked << "\"";
    EXPECT_EQ(StoredSetting(Settings::Key::kDatabaseLocation), c.stored);
  }

  // A link to a folder is a folder the picker offers under the link's name.
  const std::string link = JoinPath(dir_.path(), "Linked ");
  if (!MakeLink(trimmed, link, true)) GTEST_SKIP() << kNoLinks;
  host_ui_.picked = link;
  form_.Command1Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_EQ(form_.Text2(), link);
}

TEST_F(FrmMainTest, RunsAreAnnouncedByTheirKind) {
  const std::string no_space = SystemErrorText(SystemErrorNumber(SystemError::kNoSpace));
  // The copy that could not be written is named, not the temporary file it was written to.
  const std::string copy =
      ShortPath(JoinPath(JoinPath(root_, "AutoBackup_12-22-2026_12-01-05-AM"), "database.vrk"));
  ASSERT_NE(copy.find(JoinPath("AutoBackup_12-22-2026_12-01-05-AM", "database.vrk")),
            std::string::npos)
      << copy;
  const std::string failed =
      "Backup failed: " + copy + ": " + no_space + ". Details are in errorlog.txt.";
  struct Case {
    const char* name;
    bool run_now;  // else the nightly trigger at 12:01 AM
    bool fails;
    std::vector<std::string> notices;
    IconLook look;
  };
  const Case cases[] = {
      {"Run Now succeeds",
       true,
       false,
       {"Backup made: AutoBackup_12-22-2026_12-01-05-AM"},
       IconLook::kNormal},
      {"the nightly run succeeds", false, false, {}, IconLook::kNormal},
      {"Run Now fails", true, true, {failed}, IconLook::kWarning},
      {"the nightly run fails", false, true, {failed}, IconLook::kWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    faulty_.Clear();
    if (c.fails) faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace);
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    clock_.Set(kNow);
    if (c.run_now) {
      form.Command2Click();
      EXPECT_TRUE(ui.Settle(form));
    } else {
      form.Timer1Tick();
      EXPECT_TRUE(ui.Settle(form));
    }
    EXPECT_EQ(ui.notices, c.notices);
    EXPECT_FALSE(form.Status().Busy());
    EXPECT_EQ(form.Status().Look(kNow), c.look);
    // The error log keeps every entry of a failed run.
    EXPECT_EQ(FailureLines(), c.fails ? 1 : 0);
    EXPECT_EQ(BackupFolders(), c.fails ? 0 : 1);
    // A failure is told as one, and opens the error log; a backup made opens its folder.
    for (const Notice& told : ui.told) {
      EXPECT_EQ(told.severity, c.fails ? Notice::Severity::kFailure : Notice::Severity::kInfo);
      ASSERT_TRUE(told.action.has_value());
      EXPECT_EQ(told.action->path, c.fails ? JoinPath(program_, "errorlog.txt")
                                           : JoinPath(root_, "AutoBackup_12-22-2026_12-01-05-AM"));
      EXPECT_EQ(
          c.fails ? fs::is_regular_file(told.action->path) : fs::is_directory(told.action->path),
          true);
    }
  }
}

TEST_F(FrmMainTest, ANightlyCopyOfADatabaseInUseIsToldAsAWarningThatNamesItsFolder) {
  HeldElsewhere held(dir_ / "data/database.vrk");
  ASSERT_TRUE(held.holding());
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(kNow);
  form_.Timer1Tick();
  EXPECT_TRUE(host_ui_.Settle(form_));
  ASSERT_EQ(host_ui_.told.size(), 1u);
  const Notice& told = host_ui_.told.front();
  EXPECT_EQ(told.severity, Notice::Severity::kWarning);
  EXPECT_EQ(told.text,
            "Backup made with a warning: AutoBackup_12-22-2026_12-01-05-AM: database.vrk was open "
            "in another program while it was copied, so the copy may be from the middle of a "
            "change.");
  ASSERT_TRUE(told.action.has_value());
  EXPECT_EQ(told.action->path, JoinPath(root_, "AutoBackup_12-22-2026_12-01-05-AM"));
  EXPECT_EQ(form_.Status().Look(kNow), IconLook::kWarning);
}

// A run whose cleanup had to keep an expired folder is no plain "Backup made": whatever started
// it, the one notice of the run is a warning that names the first folder kept and why, and the
// icon shows it until a later run ends otherwise.
TEST_F(FrmMainTest, ACleanupThatKeptAFolderIsToldAsAWarning) {
  const std::string made = "AutoBackup_12-22-2026_12-01-05-AM";
  struct Case {
    const char* name;
    bool run_now;
    bool undeletable;    // else the expired folder holds the live database
    std::string reason;  // what the notice says after "kept a folder: "
  };
  const Case cases[] = {
      {"a file that cannot be deleted, Run Now", true, true,
       SystemErrorText(SystemErrorNumber(SystemError::kAccessDenied))},
      {"a file that cannot be deleted, the night's run", false, true,
       SystemErrorText(SystemErrorNumber(SystemError::kAccessDenied))},
      {"the live database's folder", false, false, "folder: it holds the database that is backed up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    faulty_.Clear();
    const std::string expired = MakeBackup(20);
    MakeProvenBackup(1, "newer");
    SaveSetting(Settings::Key::kDatabaseLocation, c.undeletable ? database_folder_ : expired);
    if (c.undeletable)
      faulty_.FailOn(FaultyFileSystem::Op::kRemoveFile, BaseName(expired),
                     SystemError::kAccessDenied);
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    clock_.Set(kNow);
    if (c.run_now)
      form.Command2Click();
    else
      form.Timer1Tick();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_TRUE(fs::is_directory(expired));
    ASSERT_EQ(ui.told.size(), 1u);
    const Notice& told = ui.told.front();
    EXPECT_EQ(told.severity, Notice::Severity::kWarning);
    const std::string start = "Backup made, but the cleanup kept a folder: ";
    EXPECT_EQ(told.text.rfind(start, 0), 0u) << told.text;
    EXPECT_NE(told.text.find(BaseName(expired)), std::string::npos) << told.text;
    EXPECT_NE(told.text.find(c.reason), std::string::npos) << told.text;
    const std::string end = " Details are in errorlog.txt.";
    EXPECT_EQ(told.text.substr(told.text.size() - std::min(told.text.size(), end.size())), end);
    ASSERT_TRUE(told.action.has_value());
    EXPECT_EQ(told.action->path, JoinPath(program_, "errorlog.txt"));
    const std::string tooltip = form.Status().Tooltip(kNow);
    EXPECT_NE(tooltip.find(" (with a warning)\nThe cleanup kept a folder: "), std::string::npos)
        << tooltip;
    EXPECT_NE(tooltip.find(c.reason.substr(0, 20)), std::string::npos) << tooltip;
    EXPECT_EQ(form.Status().Look(kNow), IconLook::kWarning);
    EXPECT_TRUE(fs::is_directory(JoinPath(root_, made))) << "the copy is made all the same";

    // A later run whose cleanup keeps nothing is a plain success again.
    faulty_.Clear();
    SaveSetting(Settings::Key::kDatabaseLocation, database_folder_);
    fs::remove_all(expired);
    FakeFormHost next_ui;
    FrmMain next(next_ui, faulty_, clock_, program_);
    next.Load();
    EXPECT_TRUE(next_ui.Settle(next));
    clock_.Set(SecondsLater(kNow, 10));
    next.Command2Click();
    EXPECT_TRUE(next_ui.Settle(next));
    ASSERT_EQ(next_ui.told.size(), 1u);
    EXPECT_EQ(next_ui.told.front().severity, Notice::Severity::kInfo);
    EXPECT_EQ(next.Status().Look(SecondsLater(kNow, 10)), IconLook::kNormal);
  }
}

TEST_F(FrmMainTest, AFailureNoticeNamesTheMissingDatabase) {
  fs::remove(dir_ / "data/database.vrk");
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(kNow);
  form_.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  ASSERT_EQ(host_ui_.told.size(), 1u);
  const Notice& told = host_ui_.told.front();
  const std::string database = ShortPath(JoinPath(database_folder_, "database.vrk"));
  EXPECT_EQ(told.text.rfind("Backup failed: " + database + ": ", 0), 0u) << told.text;
  EXPECT_EQ(told.severity, Notice::Severity::kFailure);
  ASSERT_TRUE(told.action.has_value());
  EXPECT_EQ(told.action->label, "Open error log");
  EXPECT_EQ(told.action->path, JoinPath(program_, "errorlog.txt"));
  // The log keeps its lines as before: the notice's wording is not written there.
  EXPECT_EQ(ErrorLogText().find("Backup failed: "), std::string::npos) << ErrorLogText();
}

TEST_F(FrmMainTest, ARunWhoseEntriesAreLostSaysSo) {
  // The notice and the icon are then the only sign of the failure.
  const std::string no_space = SystemErrorText(SystemErrorNumber(SystemError::kNoSpace));
  const std::string failed_at = "Last backup failed at " + RegionalTime(kNow) + ": " + no_space;
  struct Case {
    const char* name;
    bool log_writable;
    std::string notice;
    std::string tooltip;
  };
  const std::string copy =
      ShortPath(JoinPath(JoinPath(root_, "AutoBackup_12-22-2026_12-01-05-AM"), "database.vrk"));
  const Case cases[] = {
      {"the log cannot be written", false,
       "Backup failed: " + copy + ": " + no_space + ". errorlog.txt cannot be written.",
       failed_at + "\nerrorlog.txt cannot be written"},
      {"the log can be written again", true,
       "Backup failed: " + copy + ": " + no_space + ". Details are in errorlog.txt.", failed_at},
  };
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  clock_.Set(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faulty_.Clear();
    faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace);
    if (!c.log_writable)
      faulty_.FailOn(FaultyFileSystem::Op::kAppend, "errorlog.txt", SystemError::kAccessDenied);
    host_ui_.notices.clear();
    form_.Command2Click();
    EXPECT_TRUE(host_ui_.Settle(form_));
    EXPECT_EQ(host_ui_.notices, std::vector<std::string>{c.notice});
    EXPECT_EQ(form_.Status().Tooltip(kNow), c.tooltip);
    EXPECT_EQ(form_.Status().Look(kNow), IconLook::kWarning);
  }
  EXPECT_EQ(FailureLines(), 1) << "only the run with a writable log left its line";
}

// Every path of the form's: its start with the root's scan, "Run Now", the night's run, the
// catch-up, both folder choices, a night whose drive is missing and the looks for its return.
// None may touch the backup drive or the database's from the window's thread, which a drive
// that hangs would freeze; the settings file and the log in the program folder may.
TEST_F(FrmMainTest, TheWindowsThreadNeverTouchesTheBackupOrTheDatabaseDrive) {
  // Neither this folder nor the two above it are made, as with a drive that is not connected.
  const std::string gone_root = dir_ / "gone/drive/Backups";
  for (const std::string& path : {root_, database_folder_, dir_ / "gone"})
    faulty_.ForbidOnThread(std::this_thread::get_id(), path);
  SaveSetting(Settings::Key::kCatchUpAtStart, "1");
  // With the last backup three days old, last night counts as missed, so the catch-up has
  // something to do at the first tick.
  MakeBackup(3);
  clock_.Set(At(9, 0));
  FrmMain form(host_ui_, faulty_, clock_, program_);
  form.Load();
  EXPECT_TRUE(host_ui_.Settle(form));
  clock_.Set(At(9, 0, 1));
  form.Timer1Tick();  // the catch-up
  // The catch-up is waited for here, since "Run Now" would start nothing while it is still
  // working.
  EXPECT_TRUE(host_ui_.Settle(form));
  form.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form));
  host_ui_.picked = database_folder_;
  form.Command1Click();
  EXPECT_TRUE(host_ui_.Settle(form));
  host_ui_.picked = gone_root;
  form.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form));
  // The night's run finds the drive missing, and the minutes after it look for it.
  for (LocalTime t : {At(0, 1, 0, 23), At(0, 2, 0, 23), At(0, 3, 0, 23)}) {
    clock_.Set(t);
    if (form.Timer1Enabled()) form.Timer1Tick();
    EXPECT_TRUE(host_ui_.Settle(form));
    form.Timer2Tick();
  }
  // Back to the root that exists, so the last run succeeds and the chosen folder is one of those
  // the window's thread may not touch.
  host_ui_.picked = root_;
  form.Command4Click();
  EXPECT_TRUE(host_ui_.Settle(form));
  form.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form));
  EXPECT_EQ(faulty_.ForbiddenCalls(), std::vector<std::string>{});
  // The catch-up and the first "Run Now" start in the same clock second and still have to give two
  // folders. The night's run adds none, since its drive was missing.
  EXPECT_EQ(BackupFolders(), 4) << "the old one, the catch-up and two made by hand";
  EXPECT_EQ(form.Text1(), root_);
  // Guards the check above against passing for want of any file access at all.
  EXPECT_GE(faulty_.Calls(FaultyFileSystem::Op::kList), 4) << "the runs did look, elsewhere";
}

TEST_F(FrmMainTest, TheIconAndRunNowShowTheRunsProgressUntilItEnds) {
  // With 40 MiB the copy can report between chunks; a tiny database could be finished before it
  // had any progress to show.
  dir_.Write("data/database.vrk", std::string(40u << 20, 'd'));
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  struct Shown {
    IconLook look;
    std::string tooltip;  // Run Now's
    bool enabled;         // Run Now's
  };
  std::vector<Shown> shown;
  host_ui_.on_refresh = [&] {
    shown.push_back({form_.Status().Look(kNow), form_.Tooltip(layout::Role::kRunNow),
                     form_.Enabled(layout::Role::kRunNow)});
  };
  form_.Command2Click();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // The callback refers to local variables, so it is removed as soon as the run has ended.
  host_ui_.on_refresh = nullptr;
  // At least the start and the end must redraw the window. This has to be an ASSERT, because front
  // and back may not be called on an empty list.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front().look, IconLook::kBusy);
  EXPECT_EQ(shown.front().tooltip, "Backup in progress: 0 %");
  EXPECT_FALSE(shown.front().enabled);
  EXPECT_EQ(shown.back().look, IconLook::kNormal);
  EXPECT_EQ(shown.back().tooltip, "");
  EXPECT_TRUE(shown.back().enabled);
  std::vector<int> figures;
  // Takes the tooltips that start with the phrase, which is 20 characters long. From "Backup in
  // progress: 37 %" stoi then reads "37 %" and stops at the space.
  for (const Shown& each : shown)
    if (each.tooltip.rfind("Backup in progress: ", 0) == 0)
      figures.push_back(std::stoi(each.tooltip.substr(20)));
  EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end())) << "the figure never goes back";
  if (figures.back() == 0) GTEST_SKIP() << "a clone, or a system copy without progress reports";
  // A run that is still going never shows 100, as there is work left after the last byte is
  // copied.
  EXPECT_LE(figures.back(), 99);
  EXPECT_EQ(form_.Status().Tooltip(kNow).find("Backup in progress"), std::string::npos);
}

TEST_F(FrmMainTest, TheIconIsRefreshedWhenARunStartsAndWhenItEnds) {
  // Without a clock tick in between: the window shows what each refresh shows.
  for (bool run_now : {true, false}) {
    SCOPED_TRACE(run_now ? "Run Now" : "the nightly run");
    fs::remove_all(root_);
    fs::create_directory(root_);
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    clock_.Set(kNow);
    std::vector<std::string> tooltips;
    // Set after Load has settled, so the redraws of the start are not counted.
    ui.on_refresh = [&] {
      tooltips.push_back(form.Status().Busy() ? "busy" : form.Status().Tooltip(kNow));
    };
    if (run_now) {
      form.Command2Click();
      EXPECT_TRUE(ui.Settle(form));
    } else {
      form.Timer1Tick();
      EXPECT_TRUE(ui.Settle(form));
    }
    ASSERT_FALSE(tooltips.empty());
    // One redraw shows the run at work and the last one, checked next, its end. A second busy one
    // would be a redraw that told the user nothing new.
    EXPECT_EQ(std::count(tooltips.begin(), tooltips.end(), "busy"), std::ptrdiff_t{1});
    EXPECT_EQ(tooltips.back(),
              "Last backup: " + RegionalDate(kNow) + " " + RegionalTime(kNow) + " (OK)");
  }
}

TEST_F(FrmMainTest, AMissedNightIsSeenAtStart) {
  MakeBackup(1);
  MakeBackup(3);
  clock_.Set(At(9, 30));
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  // MakeBackup(1) stands for the night of the 21st, the newer of the two backups, so that is the
  // date the tooltip must name. At 9:30 on the 22nd that night's own backup is missing.
  LocalTime last = At(0, 1, 0, 21);
  EXPECT_EQ(form_.Status().Tooltip(At(9, 30)),
            "Last night's backup is missing (last one: " + RegionalDate(last) + ")");
  EXPECT_EQ(form_.Status().Look(At(9, 30)), IconLook::kWarning);
  // The next night's run puts it right.
  TickAt(At(0, 1, 0, 23));
  EXPECT_EQ(form_.Status().Tooltip(At(0, 1, 0, 23)),
            "Last backup: " + RegionalDate(At(0, 1, 0, 23)) + " " + RegionalTime(At(0, 1, 0, 23)) +
                " (OK)");
  EXPECT_EQ(form_.Status().Look(At(0, 1, 0, 23)), IconLook::kNormal);
}

TEST_F(FrmMainTest, CatchesUpAMissedNightAtTheFirstTick) {
  struct Case {
    const char* name;
    bool on;
    bool database_folder_set;
    std::vector<int> backups_days_ago;  // complete backups under the root at start
    std::vector<LocalTime> ticks;       // the first one is the program's first
    std::vector<LocalTime> runs;        // the ticks that start a backup
  };
  // What counts is the latest 12:01 AM before the start. Started at 12:00:30 AM on the 22nd with a
  // backup from the 20th, the program misses the night of the 21st and makes it up at once; the
  // night of the 22nd follows at 12:01:00. Started at 12:01:05 AM, the catch-up and the trigger
  // both want the same night, and it runs once.
  const Case cases[] = {
      {"on, last backup two nights old", true, true, {2}, {At(9, 30), At(9, 31)}, {At(9, 30)}},
      {"on, no backup at all", true, true, {}, {At(9, 30), At(9, 31)}, {At(9, 30)}},
      {"off", false, true, {2}, {At(9, 30), At(9, 31)}, {}},
      {"on, the database folder empty", true, false, {2}, {At(9, 30), At(9, 31)}, {}},
      {"on, a backup made tonight already", true, true, {0}, {At(9, 30), At(9, 31)}, {}},
      {"on, started before 12:01 AM: yesterday's night, then tonight's",
       true,
       true,
       {2},
       {At(0, 0, 30), At(0, 0, 59), At(0, 1, 0), At(0, 1, 1)},
       {At(0, 0, 30), At(0, 1, 0)}},
      {"on, started within the minute 12:01 AM: that night runs once",
       true,
       true,
       {1},
       EverySecond(At(0, 1, 5), 60),
       {At(0, 1, 5)}},
      {"on, the night served: a clock set back across 12:01 AM runs nothing",
       true,
       true,
       {1},
       {At(0, 30), At(0, 0, 58), At(0, 1, 0), At(0, 1, 1)},
       {At(0, 30)}},
      {"on, the next night runs as usual",
       true,
       true,
       {1},
       {At(0, 30), At(23, 59, 59), At(0, 1, 0, 23)},
       {At(0, 30), At(0, 1, 0, 23)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    // The old backups must lie in the root before Load, which looks through it to find the last
    // one.
    for (int days_ago : c.backups_days_ago) MakeBackup(days_ago);
    SaveSetting(Settings::Key::kCatchUpAtStart, c.on ? "1" : "0");
    SaveSetting(Settings::Key::kDatabaseLocation, c.database_folder_set ? database_folder_ : "");
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(form.CatchUpAtStart(), c.on);
    std::vector<LocalTime> runs;
    for (const LocalTime& t : c.ticks) {
      const int before = CopiesStarted();
      clock_.Set(t);
      if (form.Timer1Enabled()) form.Timer1Tick();
      EXPECT_TRUE(ui.Settle(form));
      form.Timer2Tick();
      // Compares the number of copies, so the backups laid down beforehand do not count as runs.
      if (CopiesStarted() != before) runs.push_back(t);
    }
    std::vector<std::string> labels, expected;
    for (const LocalTime& t : runs) labels.push_back(Label(t));
    for (const LocalTime& t : c.runs) expected.push_back(Label(t));
    EXPECT_EQ(labels, expected);
    EXPECT_TRUE(ui.notices.empty()) << "an automatic backup that succeeds is not announced";
    EXPECT_EQ(ErrorLogText(), "<missing>");
  }
}

TEST_F(FrmMainTest, TheCatchUpChoiceIsStored) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  EXPECT_FALSE(form_.CatchUpAtStart()) << "off unless chosen";
  for (bool on : {true, false}) {
    form_.SetCatchUpAtStart(on);
    EXPECT_EQ(form_.CatchUpAtStart(), on);
    EXPECT_EQ(StoredSetting(Settings::Key::kCatchUpAtStart), on ? "1" : "0");
    // A new form can know the choice only from the settings file, so this proves it was stored and
    // not merely remembered.
    FrmMain restarted(host_ui_, faulty_, clock_, program_);
    restarted.Load();
    EXPECT_TRUE(host_ui_.Settle(restarted));
    EXPECT_EQ(restarted.CatchUpAtStart(), on);
    EXPECT_EQ(restarted.Text1(), root_) << "the other keys stay";
  }
  faulty_.FailOn(FaultyFileSystem::Op::kWriteFileAtomically, "settings.ini",
                 SystemError::kReadOnly);
  form_.SetCatchUpAtStart(true);
  EXPECT_TRUE(form_.CatchUpAtStart()) << "the choice holds until the program ends";
  // The last pass of the loop stored "0", and the failed write must leave that in place although
  // the form now answers true.
  EXPECT_EQ(StoredSetting(Settings::Key::kCatchUpAtStart), "0");
  EXPECT_EQ(ErrorReports(), 1);
}

// A backup root on a drive that is not connected yet: its mount folder is missing.
class MissingDriveTest : public FrmMainTest {
 protected:
  // The base class has already built form_ when the settings are written here. That is early
  // enough, since the form reads them in Load.
  MissingDriveTest() : drive_(dir_ / "drive"), drive_root_(JoinPath(drive_, "Backups")) {
    dir_.Write("program/settings.ini", SettingsText(drive_root_, database_folder_));
  }
  // Makes just the mount folder. The Backups folder in it is left for the run to make.
  void Connect() { fs::create_directory(drive_); }
  // The backups made on the drive, by name.
  std::vector<std::string> Made() {
    std::vector<std::string> names;
    // No root means no backups yet; without this check the iterator below would throw while the
    // drive is away.
    if (!fs::exists(drive_root_)) return names;
    for (const auto& entry : fs::directory_iterator(drive_root_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int LateLines() { return Count(ErrorLogText(), "Backup made after the drive was connected"); }

  // Must stay declared before drive_root_, which the constructor builds from it.
  const std::string drive_;
  const std::string drive_root_;
};

TEST_F(MissingDriveTest, ARunFailedForItsDriveIsMadeOnceTheDriveIsBackUntilTheNextNight) {
  struct Case {
    const char* name;
    bool catch_up;                       // the catch-up at start is on
    bool run_now;                        // "Run Now" is pressed before the first tick
    std::vector<LocalTime> ticks;        // the first one is the program's first
    std::optional<LocalTime> connected;  // from then on the drive is there
    bool database_missing;               // the database is gone by the time the drive is back
    std::vector<std::string> attempts;   // each tick that ran a backup: its time and its end
    int late_lines;                      // lines that tell of a backup made late
  };
  const Case cases[] = {
      {"the night's run, the drive back minutes later",
       false,
       false,
       EverySecond(At(0, 0, 58), 5 * 60),
       At(0, 3, 20),
       false,
       {"12-22-2026 12-01-00-AM failed", "12-22-2026 12-04-00-AM made"},
       1},
      {"the catch-up at start, the drive back seconds after login",
       true,
       false,
       EverySecond(At(9, 0, 0), 3 * 60),
       At(9, 0, 5),
       false,
       {"12-22-2026 09-00-00-AM failed", "12-22-2026 09-01-00-AM made"},
       1},
      {"never back: the next night runs as usual, nothing between",
       false,
       false,
       Join({EverySecond(At(0, 1, 0), 3 * 60),
             {At(6, 0), At(18, 0), At(23, 59, 59)},
             EverySecond(At(0, 0, 58, 23), 3 * 60)}),
       std::nullopt,
       false,
       {"12-22-2026 12-01-00-AM failed", "12-23-2026 12-01-00-AM failed"},
       0},
      {"back with the next night's 12:01 AM: that night's own run, once",
       false,
       false,
       Join({{At(0, 1, 0), At(0, 2, 0), At(12, 0)}, EverySecond(At(0, 0, 58, 23), 3 * 60)}),
       At(0, 1, 0, 23),
       false,
       {"12-22-2026 12-01-00-AM failed", "12-23-2026 12-01-00-AM made"},
       0},
      {"Run Now with the drive missing is not made again",
       false,
       true,
       EverySecond(At(9, 0, 0), 3 * 60),
       At(9, 0, 5),
       false,
       {"12-22-2026 09-00-00-AM failed"},
       0},
      {"back, but the copy fails otherwise: not tried again",
       false,
       false,
       EverySecond(At(0, 1, 0), 5 * 60),
       At(0, 2, 30),
       true,
       {"12-22-2026 12-01-00-AM failed", "12-22-2026 12-03-00-AM failed"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive_);
    fs::remove(dir_ / "program/errorlog.txt");
    dir_.Write("data/database.vrk", kDatabase);
    SaveSetting(Settings::Key::kCatchUpAtStart, c.catch_up ? "1" : "0");
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    std::vector<std::string> attempts;
    for (const LocalTime& t : c.ticks) {
      if (c.connected && ToLocalSeconds(t) >= ToLocalSeconds(*c.connected) && !fs::exists(drive_)) {
        Connect();
        if (c.database_missing) fs::remove(dir_ / "data/database.vrk");
      }
      const size_t made_before = Made().size();
      const int failed_before = FailureLines();
      clock_.Set(t);
      if (c.run_now && &t == &c.ticks.front()) form.Command2Click();
      EXPECT_TRUE(ui.Settle(form));
      if (form.Timer1Enabled()) form.Timer1Tick();
      EXPECT_TRUE(ui.Settle(form));
      form.Timer2Tick();
      if (Made().size() != made_before) attempts.push_back(Label(t) + " made");
      if (FailureLines() != failed_before) attempts.push_back(Label(t) + " failed");
    }
    EXPECT_EQ(attempts, c.attempts) << ErrorLogText();
    EXPECT_EQ(LateLines(), c.late_lines) << ErrorLogText();
    if (c.late_lines) {
      ASSERT_FALSE(Made().empty());
      const std::string made = Made().back();
      EXPECT_NE(ErrorLogText().find(" - Save To:" + JoinPath(drive_root_, made) + PathSeparator()),
                std::string::npos)
          << ErrorLogText();
      // The failure was announced; so is the backup that makes up for it.
      ASSERT_FALSE(ui.told.empty());
      EXPECT_EQ(ui.told.back(), MadeBackupNotice(drive_root_, made)) << ui.told.back().text;
    }
  }
}

TEST_F(MissingDriveTest, TheDriveIsLookedForOnceAMinuteAndQuietly) {
  form_.Load();
  EXPECT_TRUE(host_ui_.Settle(form_));
  TickAt(At(0, 1, 0));
  ASSERT_EQ(FailureLines(), 1) << ErrorLogText();
  const std::string log = ErrorLogText();
  struct Span {
    LocalTime first;
    int seconds;
    bool looks;  // the drive is looked for
  };
  for (const Span& span : {Span{At(0, 1, 1), 59, false}, Span{At(0, 2, 0), 1, true},
                           Span{At(0, 2, 1), 59, false}, Span{At(0, 3, 0), 1, true}}) {
    const int before = faulty_.Calls(FaultyFileSystem::Op::kKind);
    for (const LocalTime& t : EverySecond(span.first, span.seconds)) TickAt(t);
    EXPECT_EQ(faulty_.Calls(FaultyFileSystem::Op::kKind) > before, span.looks) << Label(span.first);
  }
  // The run's cleanup reports the root it cannot list; a check of the copies there would too.
  EXPECT_EQ(Count(log, "Error Source: List folder"), 1) << log;
  EXPECT_EQ(ErrorLogText(), log) << "a look at the drive writes nothing";
  EXPECT_TRUE(Made().empty());
}

namespace {

// A copy of kDatabase's size or a little larger: a night's budget reads one of them.
std::string CopyOfTheSize(const std::string& what) {
  return what + std::string(24 - what.size(), '.');
}

std::string NameOf(const std::string& folder) {
  return fs::path(folder).filename().string();
}

}  // namespace

TEST_F(FrmMainTest, TheKeptCopiesAreCheckedAfterEveryNightsRunNotAfterRunNow) {
  struct Case {
    const char* name;
    bool run_now;   // else the trigger's first tick
    bool catch_up;  // at that tick
    LocalTime at;
    bool failed;  // the database is gone: the run makes no copy
    bool checked;
  };
  const Case cases[] = {
      {"Run Now", true, false, kNow, false, false},
      {"the nightly run", false, false, kNow, false, true},
      {"the catch-up at start", false, true, At(9, 30), false, true},
      {"a nightly run that failed", false, false, kNow, true, true},
      {"a catch-up that failed", false, true, At(9, 30), true, true},
      {"Run Now that failed", true, false, kNow, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    if (c.failed)
      fs::remove(dir_ / "data/database.vrk");
    else
      dir_.Write("data/database.vrk", kDatabase);
    const std::string oldest = MakeProvenBackup(3, CopyOfTheSize("the copy of 12-19"));
    const std::string newest = MakeProvenBackup(2, CopyOfTheSize("the copy of 12-20"));
    SaveSetting(Settings::Key::kCheckedLast, "");
    SaveSetting(Settings::Key::kCheckRoundEnd, "");
    SaveSetting(Settings::Key::kCatchUpAtStart, c.catch_up ? "1" : "0");
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    const int reads_before = faulty_.Calls(FaultyFileSystem::Op::kReadBackDigest);
    clock_.Set(c.at);
    if (c.run_now)
      form.Command2Click();
    else
      form.Timer1Tick();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(BackupFolders(), c.failed ? 2 : 3);
    // Without a copy tonight, the budget is the newest kept copy's: one of them.
    EXPECT_EQ(faulty_.Calls(FaultyFileSystem::Op::kReadBackDigest) - reads_before,
              c.checked ? 1 : 0);
    EXPECT_EQ(StoredSetting(Settings::Key::kCheckedLast), c.checked ? NameOf(oldest) : "");
    EXPECT_EQ(StoredSetting(Settings::Key::kCheckRoundEnd), c.checked ? NameOf(newest) : "");
    EXPECT_FALSE(form.CheckRunning());
    if (c.failed) {
      EXPECT_EQ(FailureLines(), 1) << ErrorLogText();
      EXPECT_EQ(ErrorReports(), 1) << "the check adds nothing: " << ErrorLogText();
    } else {
      EXPECT_EQ(form.Status().Look(c.at), IconLook::kNormal);
      EXPECT_EQ(ErrorLogText(), "<missing>");
    }
  }
}

TEST_F(FrmMainTest, ADamagedNewestCopyIsFoundWhileTheNightsFail) {
  const std::string oldest = MakeProvenBackup(3, CopyOfTheSize("the copy of 12-19"));
  const std::string middle = MakeProvenBackup(2, CopyOfTheSize("the copy of 12-20"));
  const std::string newest = MakeProvenBackup(1, CopyOfTheSize("the copy of 12-21"));
  dir_.Write("backups/" + NameOf(newest) + "/database.vrk", CopyOfTheSize("the copy of 12-2l"));
  // The night of 12-21 made the newest copy and read the oldest; the database is gone since.
  SaveSetting(Settings::Key::kCheckedLast, NameOf(oldest));
  SaveSetting(Settings::Key::kCheckRoundEnd, NameOf(newest));
  fs::remove(dir_ / "data/database.vrk");
  FakeFormHost ui;
  FrmMain form(ui, faulty_, clock_, program_);
  form.Load();
  EXPECT_TRUE(ui.Settle(form));
  std::vector<std::string> checked;
  for (int night = 0; night < 2; ++night) {
    LocalTime at = CivilFromDays(DaysFromCivil(kNow.year, kNow.month, kNow.day) + night);
    at.minute = 1;
    at.second = 5;
    clock_.Set(at);
    form.Timer1Tick();
    EXPECT_TRUE(ui.Settle(form));
    checked.push_back(StoredSetting(Settings::Key::kCheckedLast));
  }
  EXPECT_EQ(checked, (std::vector<std::string>{NameOf(middle), NameOf(newest)}));
  EXPECT_EQ(FailureLines(), 2) << ErrorLogText();
  EXPECT_TRUE(Exists(JoinPath(newest, kDamagedMarkerName)));
  const std::string told = "The backup of 12-21-2026 is damaged";
  EXPECT_NE(std::find(ui.notices.begin(), ui.notices.end(), told), ui.notices.end());
  // No longer the newest complete copy: once all are old, the cleanup keeps the one before.
  std::optional<BackupStamp> complete = NewestCompleteBackup(root_, clock_.Now(), RealFileSystem());
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->day, ParseBackupFolderName(NameOf(middle))->day);
}

TEST_F(FrmMainTest, TheRotationGoesOnAfterARestartAndADamagedCopyIsTold) {
  const std::string oldest = MakeProvenBackup(3, CopyOfTheSize("the copy of 12-19"));
  const std::string damaged = MakeProvenBackup(2, CopyOfTheSize("the copy of 12-20"));
  MakeProvenBackup(1, CopyOfTheSize("the copy of 12-21"));
  dir_.Write("backups/" + NameOf(damaged) + "/database.vrk", CopyOfTheSize("the copy of 12-2O"));
  // The program checked the oldest copy the night before, and was started again since.
  SaveSetting(Settings::Key::kCheckedLast, NameOf(oldest));
  const std::string told = "The backup of 12-20-2026 is damaged";
  {
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(form.Status().Look(kNow), IconLook::kNormal);
    clock_.Set(kNow);
    form.Timer1Tick();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(ui.notices, std::vector<std::string>{told});
    EXPECT_EQ(form.Status().Look(kNow), IconLook::kWarning);
    EXPECT_EQ(form.Status().Tooltip(kNow),
              "Last backup: " + RegionalDate(kNow) + " " + RegionalTime(kNow) + " (OK)\n" + told);
    EXPECT_EQ(StoredSetting(Settings::Key::kCheckedLast), NameOf(damaged));
    EXPECT_TRUE(Exists(JoinPath(damaged, kDamagedMarkerName)));
    EXPECT_EQ(ErrorReports(), 1);
    EXPECT_EQ(FailureLines(), 0);
  }
  // Told again at the next start, from the marker, until the folder is gone.
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "the folder gone" : "the folder kept");
    if (gone) fs::remove_all(damaged);
    FakeFormHost ui;
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(form.Status().Tooltip(kNow).find(told) != std::string::npos, !gone);
    EXPECT_EQ(form.Status().Look(kNow), gone ? IconLook::kNormal : IconLook::kWarning);
    EXPECT_TRUE(ui.notices.empty()) << "a damage is announced when it is found";
  }
}

TEST_F(FrmMainTest, RunNowStaysUsableWhileTheKeptCopiesAreCheckedAndWaitsForTheCheck) {
  MakeProvenBackup(2, CopyOfTheSize("the copy of 12-20"));
  TamperingFileSystem tampering(RealFileSystem());
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false, released = false;
  tampering.during_read_back = [&](const std::string&) {
    std::unique_lock<std::mutex> lock(mutex);
    reading = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  };
  // Whatever fails below, the check is let go before the form ends.
  struct Releases {
    std::function<void()> release;
    ~Releases() { release(); }
  };
  FakeFormHost ui;
  FrmMain form(ui, tampering, clock_, program_);
  Releases releases{release};
  form.Load();
  EXPECT_TRUE(ui.Settle(form));
  clock_.Set(kNow);
  form.Timer1Tick();
  // The night's run ends, its end is taken in, and the check it starts reads.
  auto is_reading = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return reading;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!is_reading() && std::chrono::steady_clock::now() < deadline) {
    ui.WaitForWake(std::chrono::milliseconds(100));
    form.HandleEvents();
  }
  ASSERT_TRUE(is_reading());
  EXPECT_FALSE(form.BackupRunning());
  EXPECT_TRUE(form.CheckRunning());
  EXPECT_TRUE(form.Enabled(layout::Role::kRunNow));
  EXPECT_EQ(form.Status().Look(kNow), IconLook::kNormal) << "a check is no backup in progress";
  clock_.Set(At(0, 2));
  form.Command2Click();
  EXPECT_TRUE(form.BackupRunning());
  EXPECT_EQ(BackupFolders(), 2) << "Run Now waits for the check";
  release();
  EXPECT_TRUE(ui.Settle(form));
  EXPECT_EQ(BackupFolders(), 3);
  EXPECT_FALSE(form.CheckRunning());
  EXPECT_EQ(tampering.read_backs.size(), 1u) << "no check after Run Now";
}

namespace {

// Holds a job of the form at one call until the test lets it go, as a slow backup drive would.
class Gate {
 public:
  // On the job's thread: the first call waits until Open, the later ones pass.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (passed_) return;
    passed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool passed_ = false;
  bool open_ = false;
};

// A file system whose listing of one folder goes through a gate.
class HeldListing : public TamperingFileSystem {
 public:
  HeldListing(FileSystem& inner, std::string held) : TamperingFileSystem(inner), held_(held) {}
  std::vector<DirEntry> List(const std::string& folder) override {
    if (folder == held_) gate.Pass();
    return TamperingFileSystem::List(folder);
  }
  Gate gate;

 private:
  const std::string held_;
};

// Hands the form its events until done() holds; false after a minute without.
bool HandleUntil(FakeFormHost& ui, FrmMain& form, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ui.WaitForWake(std::chrono::milliseconds(50));
    form.HandleEvents();
  }
  return true;
}

}  // namespace

// The root's scan at start and the night's check of the kept copies each report on the root
// they looked at. When another root was chosen before their report came in, what they found
// is no news about the root the box shows now: the icon never tells a copy of the old root as
// damaged under the new one.
TEST_F(FrmMainTest, FindingsAboutTheRootChosenBeforeAreNotShownUnderTheNewOne) {
  enum class Held { kScanAtStart, kNightsCheck };
  for (Held held : {Held::kScanAtStart, Held::kNightsCheck}) {
    SCOPED_TRACE(held == Held::kScanAtStart ? "the scan at start" : "the night's check");
    fs::remove_all(root_);
    fs::create_directory(root_);
    const std::string other = dir_.MakeFolder(held == Held::kScanAtStart ? "other1" : "other2");
    SaveSetting(Settings::Key::kBackupLocation, root_);
    SaveSetting(Settings::Key::kCheckedLast, "");
    SaveSetting(Settings::Key::kCheckRoundEnd, "");
    MakeProvenBackup(1, CopyOfTheSize("the copy of 12-21"));
    const std::string damaged = MakeProvenBackup(2, CopyOfTheSize("the copy of 12-20"));
    if (held == Held::kScanAtStart) {
      // Found damaged on an earlier night: the scan reads the marker.
      RealFileSystem().WriteFileAtomically(JoinPath(damaged, kDamagedMarkerName), "damaged");
    } else {
      // Changed on the disk since: the night's check finds it.
      dir_.Write("backups/" + NameOf(damaged) + "/database.vrk",
                 CopyOfTheSize("the copy of 12-2O"));
    }
    HeldListing held_fs(RealFileSystem(), held == Held::kScanAtStart ? root_ : "");
    held_fs.during_read_back = [&](const std::string&) { held_fs.gate.Pass(); };
    FakeFormHost ui;
    FrmMain form(ui, held_fs, clock_, program_);
    // Whatever fails below, the held job is let go before the form ends.
    struct Opens {
      Gate& gate;
      ~Opens() { gate.Open(); }
    } opens{held_fs.gate};
    std::vector<std::string> shown_under_other;
    ui.on_refresh = [&] {
      if (form.Text1() == other) shown_under_other.push_back(form.Status().Tooltip(kNow));
    };
    form.Load();
    if (held == Held::kNightsCheck) {
      // The scan passes; the night's run ends and its check is held at its first read-back.
      EXPECT_TRUE(HandleUntil(ui, form, [&] { return !form.JobsInFlight(); }));
      clock_.Set(kNow);
      form.Timer1Tick();
    }
    Gate& gate = held_fs.gate;
    ASSERT_TRUE(HandleUntil(ui, form, [&] { return gate.Reached(); }));
    ui.picked = other;
    form.Command4Click();
    ASSERT_TRUE(HandleUntil(ui, form, [&] { return form.Text1() == other; }));
    gate.Open();
    EXPECT_TRUE(ui.Settle(form));
    ASSERT_FALSE(shown_under_other.empty());
    for (const std::string& tooltip : shown_under_other)
      EXPECT_EQ(tooltip.find("is damaged"), std::string::npos)
          << "shown while the box showed the new root: " << tooltip;
    EXPECT_EQ(form.Status().Look(kNow), IconLook::kNormal);
  }
}
