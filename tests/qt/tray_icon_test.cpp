/*
 * Exercises the notification-area icon of the main window: its menu, tooltip and look, and the
 * notice shown when no desktop service answers. Tests trigger menu actions as a user would, let
 * the event loop run until the form's jobs have reported, then read the icon, the files and the
 * stored settings. OpenMenu() emits aboutToShow in place of a real opening, so that the items take
 * their current states. The offscreen platform offers no notification area, so the fixture calls
 * Appear() itself, and one test leaves that out to see the icon wait. The last test needs the bus
 * address that main() sets.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/qt/desktop_notifier.h"
#include "app/qt/main_window.h"
#include "app/qt/tray_icon.h"
#include "engine_fixture.h"
#include "platform/autostart.h"

namespace fs = std::filesystem;

// Runs the event loop until every job the form started has reported, as the program's does.
bool Settle(MainWindow& window) {
  return QTest::qWaitFor([&] { return window.form().JobsInFlight() == 0; }, 60000);
}

// The real window, its tray icon and menu, on the folders of FolderTest; the login entry goes
// to a configuration folder of the test's own.
class TrayIconTest : public FolderTest {
 protected:
  TrayIconTest() {
    // window_ is already built here but not started: the variable must be set before Start() and
    // before a test asks for the login entry, or the user's real configuration folder would be
    // used.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_.MakeFolder("config")));
    window_.Start();
    EXPECT_TRUE(Settle(window_));
    // The offscreen platform has no notification area; the icon is put in one as if it had.
    tray().Appear();
  }

  QAction* Action(const QString& text) {
    for (QAction* action : tray().menu()->actions())
      if (action->text() == text) return action;
    // The text must match exactly, ellipsis included; an unknown text fails the test and gives
    // null, so a typo tends to end in a crash right after the message.
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
  }
  TrayIcon& tray() { return window_.tray(); }
  // What the menu shows when it opens.
  void OpenMenu() { emit tray().menu()->aboutToShow(); }
  QString Tooltip() { return tray().icon()->toolTip(); }
  // A QIcon's cache key stays the same across copies, so equal keys mean the tray shows that very
  // look; no pixels need comparing.
  qint64 ShownIcon() { return tray().icon()->icon().cacheKey(); }
  qint64 LookIcon(IconLook look) { return tray().LookIcon(look).cacheKey(); }

  MainWindow window_{faulty_, clock_, program_};
};

TEST_F(TrayIconTest, MenuListsItsActionsInOrder) {
  std::vector<QString> texts;
  for (QAction* action : tray().menu()->actions())
    texts.push_back(action->isSeparator() ? "--" : action->text());
  EXPECT_EQ(texts,
            (std::vector<QString>{"Show window", "Run Now", "Restore\u2026", "Open backup folder",
                                  "Open error log", "--", "Back up a missed night at start",
                                  "Start at login", "--", "Exit"}));
  for (const char* checkable : {"Back up a missed night at start", "Start at login"})
    EXPECT_TRUE(Action(checkable)->isCheckable()) << checkable;
  EXPECT_FALSE(Action("Run Now")->isCheckable());
}

TEST_F(TrayIconTest, EnabledItemsFollowWhatExists) {
  struct Case {
    const char* name;
    bool log_written;
    bool root_present;
  };
  for (const Case& c : {Case{"neither", false, false}, Case{"log only", true, false},
                        Case{"root only", false, true}, Case{"both", true, true}}) {
    // Both are removed first, so a case does not inherit the file or folder of the one before.
    fs::remove(dir_ / "program/errorlog.txt");
    fs::remove_all(root_);
    if (c.log_written) dir_.Write("program/errorlog.txt", "Error Msg: x\r\n");
    if (c.root_present) fs::create_directories(root_);
    window_.form().Load();  // the root is looked at anew
    ASSERT_TRUE(Settle(window_));
    OpenMenu();
    EXPECT_EQ(Action("Open error log")->isEnabled(), c.log_written) << c.name;
    EXPECT_EQ(Action("Open backup folder")->isEnabled(), c.root_present) << c.name;
    EXPECT_TRUE(Action("Show window")->isEnabled()) << c.name;
    EXPECT_TRUE(Action("Run Now")->isEnabled()) << c.name;
    EXPECT_TRUE(Action("Exit")->isEnabled()) << c.name;
  }
}

TEST_F(TrayIconTest, CatchUpItemTogglesTheStoredChoice) {
  OpenMenu();
  QAction* catch_up = Action("Back up a missed night at start");
  EXPECT_FALSE(catch_up->isChecked()) << "off by default";
  // Three steps cover both directions and end on, which is the value the later window has to read.
  for (bool on : {true, false, true}) {
    catch_up->trigger();
    EXPECT_TRUE(Settle(window_));
    EXPECT_EQ(window_.form().CatchUpAtStart(), on);
    EXPECT_EQ(StoredSetting(Settings::Key::kCatchUpAtStart), on ? "1" : "0");
    OpenMenu();
    EXPECT_EQ(catch_up->isChecked(), on);
  }
  // A later start reads it back.
  MainWindow later(faulty_, clock_, program_);
  later.Start();
  EXPECT_TRUE(Settle(later));
  emit later.tray().menu()->aboutToShow();
  for (QAction* action : later.tray().menu()->actions()) {
    if (action->text() == "Back up a missed night at start") {
      EXPECT_TRUE(action->isChecked());
    }
  }
}

TEST_F(TrayIconTest, StartAtLoginItemWritesAndRemovesTheEntry) {
  const std::string entry = StartAtLoginEntry();
  // rfind with position 0 matches just at the start, so this is a prefix test. It stops the test
  // before an entry outside the test's folder could be written or removed.
  ASSERT_EQ(entry.rfind(dir_ / "config", 0), 0u) << entry;
  OpenMenu();
  QAction* item = Action("Start at login");
  EXPECT_FALSE(item->isChecked());
  item->trigger();
  EXPECT_TRUE(Settle(window_));
  EXPECT_TRUE(Exists(entry));
  EXPECT_TRUE(item->isChecked());
  item->trigger();
  EXPECT_TRUE(Settle(window_));
  EXPECT_FALSE(Exists(entry));
  EXPECT_FALSE(item->isChecked());
  // An entry made by another way shows as checked when the menu opens.
  ASSERT_FALSE(SetStartAtLogin(QCoreApplication::applicationFilePath().toStdString(), true));
  // The item is still unchecked from the last trigger; opening the menu makes it look at the entry
  // again.
  OpenMenu();
  EXPECT_TRUE(item->isChecked());
}

TEST_F(TrayIconTest, RunNowMakesABackupAndTheTooltipAndLookFollowTheRuns) {
  EXPECT_EQ(Tooltip(), "No backup yet");
  EXPECT_EQ(ShownIcon(), LookIcon(IconLook::kNormal));

  Action("Run Now")->trigger();
  EXPECT_TRUE(Settle(window_));
  EXPECT_EQ(ReadWhole(root_ + "/AutoBackup_12-22-2026_12-01-05-AM/database.vrk"), kDatabase);
  window_.form().Timer2Tick();
  EXPECT_TRUE(Tooltip().startsWith("Last backup: ")) << Tooltip().toStdString();
  EXPECT_TRUE(Tooltip().endsWith("(OK)")) << Tooltip().toStdString();
  EXPECT_EQ(ShownIcon(), LookIcon(IconLook::kNormal));

  // With the source file gone the next run has nothing to copy and fails. The clock moves on to
  // 12:05 AM, so this run does not share the first run's second.
  fs::remove(database_folder_ + "/database.vrk");
  clock_.Set(LocalTime{2026, 12, 22, 0, 5, 0});
  Action("Run Now")->trigger();
  EXPECT_TRUE(Settle(window_));
  window_.form().Timer2Tick();
  EXPECT_TRUE(Tooltip().startsWith("Last backup failed at ")) << Tooltip().toStdString();
  EXPECT_EQ(ShownIcon(), LookIcon(IconLook::kWarning));

  dir_.Write("data/database.vrk", kDatabase);
  clock_.Set(LocalTime{2026, 12, 22, 0, 6, 0});
  Action("Run Now")->trigger();
  EXPECT_TRUE(Settle(window_));
  window_.form().Timer2Tick();
  EXPECT_TRUE(Tooltip().endsWith("(OK)")) << "a success clears the failure";
  EXPECT_EQ(ShownIcon(), LookIcon(IconLook::kNormal));
}

TEST_F(TrayIconTest, BusyLookShowsWhileARunWorks) {
  Action("Run Now")->trigger();
  // No event is processed between the trigger and these checks, so the run's end cannot have been
  // reported yet, however fast the job was. A Settle() here would lose the busy look.
  EXPECT_EQ(ShownIcon(), LookIcon(IconLook::kBusy));
  EXPECT_TRUE(Tooltip().startsWith("Backup in progress: 0 %")) << Tooltip().toStdString();
  OpenMenu();
  EXPECT_FALSE(Action("Run Now")->isEnabled()) << "greyed while the run works";
  ASSERT_TRUE(Settle(window_));
  OpenMenu();
  EXPECT_TRUE(Action("Run Now")->isEnabled());
  EXPECT_EQ(ShownIcon(), LookIcon(IconLook::kNormal)) << "not busy once the run ended";
}

// Uses FolderTest directly because the TrayIconTest constructor already calls Appear().
TEST_F(FolderTest, WithoutANotificationAreaTheIconWaitsAndAppearsAsTheStatusIsThen) {
  MainWindow window(faulty_, clock_, program_);
  window.Start();
  EXPECT_TRUE(Settle(window));
  ASSERT_EQ(window.tray().icon(), nullptr) << "the offscreen platform has no notification area";
  fs::remove(database_folder_ + "/database.vrk");
  window.form().Click(layout::Role::kRunNow);
  EXPECT_TRUE(Settle(window));
  // The status is kept meanwhile, and the icon shows it when it appears.
  ASSERT_TRUE(window.tray().tooltip().startsWith("Last backup failed at "))
      << window.tray().tooltip().toStdString();
  window.tray().Appear();
  ASSERT_NE(window.tray().icon(), nullptr);
  EXPECT_EQ(window.tray().icon()->toolTip(), window.tray().tooltip());
  EXPECT_EQ(window.tray().icon()->icon().cacheKey(),
            window.tray().LookIcon(IconLook::kWarning).cacheKey());
  window.tray().Appear();  // a second time changes nothing
  EXPECT_EQ(window.tray().icon()->icon().cacheKey(),
            window.tray().LookIcon(IconLook::kWarning).cacheKey());
}

TEST_F(TrayIconTest, TheThreeLooksDifferAndKeepTheProgramIcon) {
  auto image = [this](IconLook look) {
    return tray().LookIcon(look).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  QImage normal = image(IconLook::kNormal);
  QImage warning = image(IconLook::kWarning);
  QImage busy = image(IconLook::kBusy);
  QImage program =
      window_.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(program.isNull());
  // Drawn through a premultiplied pixmap: a half-transparent edge may round by a step.
  auto near = [](const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
        if (std::abs(p.alpha() - q.alpha()) > 2) return false;
        // Colours are compared only above alpha 16, where premultiplying still keeps enough of
        // them. At alpha 17 a channel has 17 steps of 255 / 17 = 15, so one rounding is off by at
        // most 7.5, inside the limit of 8; at alpha 5 the steps are 51 wide.
        if (p.alpha() > 16 &&
            (std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 ||
             std::abs(p.blue() - q.blue()) > 8))
          return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(near(normal, program));
  EXPECT_FALSE(near(normal, warning));
  EXPECT_FALSE(near(normal, busy));
  EXPECT_NE(normal, warning);
  EXPECT_NE(normal, busy);
  EXPECT_NE(warning, busy);
  // The marks are in the corner and in their colours: the upper left keeps the program icon.
  auto count = [](const QImage& img, auto is) {
    int n = 0;
    // Looks at the lower right quarter of the 32 by 32 image, 256 pixels, where the marks are
    // drawn.
    for (int y = 16; y < 32; ++y)
      for (int x = 16; x < 32; ++x) n += is(img.pixelColor(x, y)) ? 1 : 0;
    return n;
  };
  auto yellow = [](QColor c) { return c.red() > 200 && c.green() > 150 && c.blue() < 80; };
  auto blue = [](QColor c) { return c.blue() > 180 && c.red() < 60; };
  EXPECT_GT(count(warning, yellow), 10);
  EXPECT_GT(count(busy, blue), 10);
  // The program icon may have blue of its own, so the warning look is held against the normal one
  // instead of against zero.
  EXPECT_EQ(count(warning, blue), count(normal, blue));
  EXPECT_EQ(warning.copy(0, 0, 14, 14), normal.copy(0, 0, 14, 14));
  EXPECT_EQ(busy.copy(0, 0, 14, 14), normal.copy(0, 0, 14, 14));
}

TEST_F(TrayIconTest, ClickBringsTheWindowToTheFront) {
  ASSERT_TRUE(window_.windowState() & Qt::WindowMinimized);
  emit tray().icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window_.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(window_.isVisible());
  window_.showMinimized();
  Action("Show window")->trigger();
  EXPECT_FALSE(window_.windowState() & Qt::WindowMinimized);
}

TEST_F(TrayIconTest, ExitEndsTheProgramAtOnce) {
  // The fast style forks and runs the statement in the child at that point, with the fixture's
  // window already built. The exit ends the child, and the test program goes on.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The empty pattern accepts whatever the child wrote to stderr; the exit code 0 is what counts.
  EXPECT_EXIT(Action("Exit")->trigger(), testing::ExitedWithCode(0), "");
}

TEST(DesktopNotifierTest, WithoutASessionBusTheFallbackShowsTheNotice) {
  // main() points the session bus at an address nobody listens on.
  std::vector<Notice> shown;
  std::vector<std::string> opened;
  DesktopNotifier notifier(
      "VRK Auto Backup", [&](const Notice& notice) { shown.push_back(notice); },
      [&](const std::string& path) { opened.push_back(path); }, nullptr);
  const Notice made = MadeBackupNotice("/b", "AutoBackup_x");
  notifier.Send(made);
  // Gives a fallback delivered through the event loop its turn before the check. Comparing the
  // whole vector also catches a notice shown twice.
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, std::vector<Notice>{made});
  EXPECT_FALSE(notifier.ServiceShowsActions());
  EXPECT_TRUE(opened.empty());
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Set before a connection to the session bus is made, so no test can show a notice on the
  // desktop of whoever runs it.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vrk-test-bus");
  QApplication app(argc, argv);
  app.setStyle("Fusion");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
