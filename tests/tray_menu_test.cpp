/*
 * Checks which tray menu items are enabled or checked, and what choosing them does, with a real
 * FrmMain driven by a fake host and a fake desktop in place of windows and the login entry. The
 * fixture joins the form, the fault-injecting file system, the log path and the desktop into a
 * context, through which tests ask for a state or make a choice. The form does its work as jobs,
 * so Load is followed by Settle before a state is looked at. Changes made behind the form's back,
 * on disk or in the settings, are followed by another Load.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/backup_status.h"
#include "backup/backup_folder_name.h"
#include "engine_fixture.h"
#include "fake_form_host.h"

namespace fs = std::filesystem;
using tray_menu::Command;
using tray_menu::State;

namespace {

// The window and desktop as the menu sees them: what it was asked to do, and a login entry
// that is a flag here, which can be made to refuse a change.
class FakeDesktop : public tray_menu::Desktop {
 public:
  void ShowWindow() override { ++windows_shown; }
  void ShowRestoreWindow() override { ++restore_windows_shown; }
  void Open(const std::string& path) override { opened.push_back(path); }
  bool StartsAtLogin() override { return starts_at_login; }
  // The attempt is counted before the refusal is looked at, so a refused change raises
  // login_changes yet leaves starts_at_login as it was.
  std::optional<Failure> SetStartAtLogin(bool on) override {
    ++login_changes;
    if (refusal) return CatchFailure([&] { throw std::runtime_error(*refusal); });
    starts_at_login = on;
    return std::nullopt;
  }

  int windows_shown = 0;
  int restore_windows_shown = 0;
  std::vector<std::string> opened;
  bool starts_at_login = false;
  int login_changes = 0;
  std::optional<std::string> refusal;  // the OS's message when the entry cannot be changed
};

// Members are built in the order declared: form_ comes last because its constructor is given
// host_, and so it is also destroyed before host_ and desktop_.
class TrayMenuTest : public FolderTest {
 protected:
  TrayMenuTest()
      : error_log_(dir_ / "program/errorlog.txt"), form_(host_, faulty_, clock_, program_) {
    // Loaded and settled here, so each test begins with no start-up job still pending.
    form_.Load();
    EXPECT_TRUE(host_.Settle(form_));
  }

  tray_menu::Context Context() { return {form_, faulty_, error_log_, desktop_}; }
  State StateOf(Command command) {
    return tray_menu::StateOf(tray_menu::ItemOf(command), Context());
  }
  // A choice, and what the jobs it started then did, unless it is kRunNow: a run then works
  // until the test settles the form.
  std::optional<Notice> Choose(Command command) {
    std::optional<Notice> notice = tray_menu::Choose(command, Context());
    if (command != Command::kRunNow) {
      EXPECT_TRUE(host_.Settle(form_));
    }
    return notice;
  }
  // Counts the entries directly in root_ whose names carry the backup prefix, each adding 1 or 0.
  // The folder must exist, as the iterator throws otherwise.
  int BackupFolders() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(root_))
      n += HasBackupFolderPrefix(entry.path().filename().string());
    return n;
  }

  const std::string error_log_;
  FakeFormHost host_;
  FakeDesktop desktop_;
  FrmMain form_;
};

TEST(TrayMenuItemsTest, IdsFindTheirRowsAndNothingElse) {
  for (const tray_menu::Item& item : tray_menu::kItems) {
    if (item.separator()) continue;
    // Addresses are compared, not contents, so the loop must take each item by reference; a copy
    // would never match the row found.
    EXPECT_EQ(tray_menu::ItemWithId(item.id), &item) << item.text;
    EXPECT_EQ(&tray_menu::ItemOf(item.command), &item) << item.text;
  }
  EXPECT_EQ(tray_menu::ItemWithId(0), nullptr) << "a separator is no command";
  // Neither number may be the id of a row: giving one to a new item makes these checks fail.
  EXPECT_EQ(tray_menu::ItemWithId(0x7100), nullptr);
  EXPECT_EQ(tray_menu::ItemWithId(0x7109), nullptr);
}

TEST_F(TrayMenuTest, StatesFollowTheFormTheDiskAndTheLoginEntry) {
  struct Case {
    const char* name;
    bool root_present;
    bool log_written;
    bool catch_up;
    bool starts_at_login;
  };
  // Each flag is set alone before all are set together, so an item that follows the wrong one is
  // caught: "root only" wants the backup folder item enabled and the error log item disabled.
  for (const Case& c :
       {Case{"nothing", false, false, false, false}, Case{"root only", true, false, false, false},
        Case{"log only", false, true, false, false},
        Case{"catch-up only", false, false, true, false},
        Case{"login only", false, false, false, true},
        Case{"everything", true, true, true, true}}) {
    // The case before may have left both behind, as "root only" leaves the folder for "log only";
    // removing what is absent is no error.
    fs::remove(error_log_);
    fs::remove_all(root_);
    if (c.log_written) dir_.Write("program/errorlog.txt", "Error Msg: x\r\n");
    if (c.root_present) fs::create_directories(root_);
    form_.SetCatchUpAtStart(c.catch_up);
    form_.Load();  // the root is looked at anew
    EXPECT_TRUE(host_.Settle(form_));
    desktop_.starts_at_login = c.starts_at_login;
    const struct {
      Command command;
      State expected;
    } rows[] = {
        {Command::kShowWindow, {true, false}},
        {Command::kRunNow, {true, false}},
        {Command::kRestore, {true, false}},
        {Command::kOpenBackupFolder, {c.root_present, false}},
        {Command::kOpenErrorLog, {c.log_written, false}},
        {Command::kCatchUpAtStart, {true, c.catch_up}},
        {Command::kStartAtLogin, {true, c.starts_at_login}},
        {Command::kExit, {true, false}},
    };
    for (const auto& row : rows) {
      const State state = StateOf(row.command);
      EXPECT_EQ(state.enabled, row.expected.enabled)
          << c.name << ": " << tray_menu::ItemOf(row.command).text;
      EXPECT_EQ(state.checked, row.expected.checked)
          << c.name << ": " << tray_menu::ItemOf(row.command).text;
    }
  }
}

TEST_F(TrayMenuTest, AFolderThatCannotBeLookedAtIsNotOffered) {
  form_.Load();
  EXPECT_TRUE(host_.Settle(form_));
  EXPECT_TRUE(StateOf(Command::kOpenBackupFolder).enabled);
  // The folder stays on disk and only the look at this exact path fails, so it is the error, not
  // absence, that disables the item after the next Load.
  faulty_.FailOnExact(FaultyFileSystem::Op::kKind, root_, SystemError::kIo);
  form_.Load();
  EXPECT_TRUE(host_.Settle(form_));
  EXPECT_FALSE(StateOf(Command::kOpenBackupFolder).enabled);
}

TEST_F(TrayMenuTest, RunNowBacksUpOnceAndIsGreyedWhileTheRunLasts) {
  // Counted rather than taken as zero, so folders already there do not matter.
  const int before = BackupFolders();
  EXPECT_EQ(Choose(Command::kRunNow), std::nullopt);
  // Choose leaves this one command unsettled; had it settled, the run would be over and the item
  // enabled again.
  EXPECT_FALSE(StateOf(Command::kRunNow).enabled);
  // A menu opened before the run began still offers it: that choice starts no second run.
  EXPECT_EQ(Choose(Command::kRunNow), std::nullopt);
  EXPECT_TRUE(host_.Settle(form_));
  EXPECT_EQ(BackupFolders(), before + 1);
  EXPECT_TRUE(StateOf(Command::kRunNow).enabled) << "the run is over";
}

TEST_F(TrayMenuTest, CatchUpTurnsTheStoredChoiceOver) {
  // A choice carries no value, only turns the present one over, so the first pass also shows that
  // the setting starts off.
  for (bool on : {true, false, true}) {
    EXPECT_EQ(Choose(Command::kCatchUpAtStart), std::nullopt);
    EXPECT_EQ(form_.CatchUpAtStart(), on);
    EXPECT_EQ(StoredSetting(Settings::Key::kCatchUpAtStart), on ? "1" : "0");
    EXPECT_EQ(StateOf(Command::kCatchUpAtStart).checked, on);
  }
}

TEST_F(TrayMenuTest, StartAtLoginTurnsTheEntryOverOrTellsWhyItCouldNot) {
  for (bool on : {true, false}) {
    EXPECT_EQ(Choose(Command::kStartAtLogin), std::nullopt);
    EXPECT_EQ(desktop_.starts_at_login, on);
    EXPECT_EQ(StateOf(Command::kStartAtLogin).checked, on);
  }
  // The two choices above left the entry off, so the next one asks for on and is refused: two
  // changes made and one refused give the count of 3 below.
  const std::string reason = "Access is denied";
  desktop_.refusal = reason;
  const std::optional<Notice> notice = Choose(Command::kStartAtLogin);
  ASSERT_TRUE(notice.has_value());
  const Failure failure = *CatchFailure([&] { throw std::runtime_error(reason); });
  EXPECT_EQ(notice->text, "Start at login could not be changed: " + ShortReason(failure) + ".");
  // The expected text above is itself built with ShortReason, so it would still match if that
  // dropped the message; this looks for the message itself.
  EXPECT_NE(notice->text.find(reason), std::string::npos) << notice->text;
  EXPECT_EQ(notice->severity, Notice::Severity::kFailure);
  EXPECT_EQ(desktop_.login_changes, 3);
  EXPECT_FALSE(desktop_.starts_at_login);
  EXPECT_FALSE(StateOf(Command::kStartAtLogin).checked) << "the menu shows the entry as it is";
}

TEST_F(TrayMenuTest, RestoreIsOfferedOnlyWithABackupFolderChosen) {
  EXPECT_TRUE(StateOf(Command::kRestore).enabled) << "a chosen root that is missing still counts";
  SaveSetting(Settings::Key::kBackupLocation, "");
  form_.Load();
  EXPECT_TRUE(host_.Settle(form_));
  // Makes sure the emptied setting has reached the form, or the check after it would prove
  // nothing.
  ASSERT_EQ(form_.Text1(), "");
  EXPECT_FALSE(StateOf(Command::kRestore).enabled);
}

TEST_F(TrayMenuTest, WindowAndOpenItemsReachTheDesktop) {
  EXPECT_EQ(Choose(Command::kShowWindow), std::nullopt);
  EXPECT_EQ(Choose(Command::kRestore), std::nullopt);
  EXPECT_EQ(desktop_.restore_windows_shown, 1);
  EXPECT_EQ(Choose(Command::kOpenBackupFolder), std::nullopt);
  EXPECT_EQ(Choose(Command::kOpenErrorLog), std::nullopt);
  // Checked after all four choices: still 1, so neither the restore window nor the two open items
  // brought up the main window as well.
  EXPECT_EQ(desktop_.windows_shown, 1);
  EXPECT_EQ(desktop_.opened, (std::vector<std::string>{form_.Text1(), error_log_}));
  EXPECT_EQ(form_.Text1(), root_);
  EXPECT_EQ(desktop_.login_changes, 0);
}

}  // namespace
