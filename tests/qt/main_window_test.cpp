/*
 * Drives the real main window on Qt's offscreen platform and checks what a user would see, press
 * or hear read out. The fixture builds and starts the window on the base fixture's folders and
 * clock, then waits for the start's jobs. Tests look widgets up by object name, send them clicks
 * and keys or call the form's ticks directly, and call Settle before reading what a job leaves
 * behind. A folder button gets its answer from the picked field, so a test sets that before the
 * click. The layout table supplies the expected geometry, roles and labels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/layout.h"
#include "app/qt/main_window.h"
#include "click_effects.h"
#include "engine_fixture.h"

namespace fs = std::filesystem;

// The real window with a folder picker that answers at once instead of showing a dialog.
class PickingWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  std::string BrowseForFolder(const std::string&) override { return picked; }
  std::string picked;
};

// The base fixture is built before window_ and destroyed after it, so the folders and objects
// handed to the window outlast it.
class MainWindowTest : public FolderTest {
 protected:
  MainWindowTest() : window_(faulty_, clock_, program_) {
    window_.Start();
    // GoogleTest's fatal assertions cannot be used in a constructor, so a start that does not
    // settle is recorded as a failure and the test body still runs.
    EXPECT_TRUE(Settle());
  }
  // Runs the event loop until every job the form started has reported, as the program's does.
  bool Settle() {
    // Returns as soon as the count reaches zero, or false after 60 seconds. Jobs started by a
    // click or a Load are counted too, so it serves after each such step and not just at the
    // start.
    return QTest::qWaitFor([&] { return window_.form().JobsInFlight() == 0; }, 60000);
  }

  template <typename T>
  T* Find(const char* name) {
    // A missing widget is reported by name and null is returned, because a fatal assertion needs a
    // function that returns void. Callers that want to stop there assert on the result themselves.
    T* widget = window_.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  int Px(int twips) {
    // Adding a half before the cast rounds to the nearest whole number: 95.6 becomes 96, where the
    // cast alone would give 95.
    int dpi = static_cast<int>(window_.screen()->logicalDotsPerInch() + 0.5);
    return layout::ToPixels(twips, dpi);
  }

  // The fixture's clock stands in the minute of the night's run, which the trigger starts at
  // its first tick, a second after the start: on a slow machine that run would land in a
  // folder button's turn of a test that reads whether its own clicks made a backup.
  void LeaveTheNightsMinute() { clock_.Set(LocalTime{2026, 12, 22, 15, 0, 0}); }

  PickingWindow window_;
};

TEST_F(MainWindowTest, EveryControlSitsWhereTheLayoutPutsIt) {
  EXPECT_EQ(window_.objectName(), "FrmMain");
  EXPECT_EQ(window_.size(), QSize(Px(layout::kClientWidth), Px(layout::kClientHeight)));
  // Fixed numbers for the common 96 dpi, so that a mistake in the layout's constants or in
  // ToPixels, which the line above uses on the expected side, still shows up.
  if (window_.screen()->logicalDotsPerInch() == 96) {
    EXPECT_EQ(window_.size(), QSize(369, 149));
  }
  for (const layout::Control& control : layout::kControls) {
    QWidget* widget = Find<QWidget>(control.name);
    ASSERT_NE(widget, nullptr);
    QRect designed(Px(control.left), Px(control.top), Px(control.width), Px(control.height));
    if (control.fits_text) {
      // It sizes itself to its text and keeps its right edge.
      EXPECT_EQ(widget->geometry().right(), designed.right());
      EXPECT_EQ(widget->geometry().top(), designed.top());
      EXPECT_EQ(widget->height(), designed.height());
      EXPECT_GE(widget->width(), widget->sizeHint().width());
    } else {
      EXPECT_EQ(widget->geometry(), designed) << control.name;
    }
    EXPECT_EQ(widget->font().pointSizeF(), layout::kFontPoints) << control.name;
    EXPECT_TRUE(widget->font().bold()) << control.name;
    EXPECT_EQ(widget->font().families().value(0), layout::kFontFamily) << control.name;
  }
}

TEST_F(MainWindowTest, TextsColoursAndStateMatchTheDesign) {
  EXPECT_EQ(window_.windowTitle(), "VRK Auto Backup v1.0.0");
  EXPECT_TRUE(window_.windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window_.windowFlags() & Qt::WindowMinimizeButtonHint);
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window_.minimumSize(), window_.maximumSize());
  EXPECT_EQ(window_.palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_FALSE(window_.windowIcon().isNull());

  EXPECT_EQ(Find<QLabel>("Label1")->text(), "Database Location:");
  EXPECT_EQ(Find<QLabel>("Label3")->text(), "Backup Location:");
  EXPECT_EQ(Find<QLabel>("Label2")->text(), layout::kDescription);
  EXPECT_TRUE(Find<QLabel>("Label2")->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(Find<QLabel>("Label4")->alignment() & Qt::AlignRight);
  EXPECT_EQ(Find<QLabel>("Label4")->text(), "Current Time: 00:00 AM");
  EXPECT_EQ(Find<QPushButton>("Command2")->text(), "Run Now");
  for (const char* name : {"Command1", "Command4"}) {
    QPushButton* button = Find<QPushButton>(name);
    EXPECT_EQ(button->text(), "...");
    EXPECT_EQ(button->toolTip(), "Browse");
    EXPECT_EQ(button->palette().color(QPalette::Button), QColor(224, 224, 224));
  }
  // The numbers cross over: Text1 holds the backup folder and Text2 the database folder, though
  // Label1 names the database and Command1 fills Text2.
  EXPECT_EQ(Find<QLineEdit>("Text1")->text().toStdString(), root_);
  EXPECT_EQ(Find<QLineEdit>("Text2")->text().toStdString(), database_folder_);
}

TEST_F(MainWindowTest, TheBoxesTakeNeitherFocusNorTyping) {
  for (const char* name : {"Text1", "Text2"}) {
    QLineEdit* box = Find<QLineEdit>(name);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
    QString before = box->text();
    QTest::keyClicks(box, "typed");
    EXPECT_EQ(box->text(), before);
  }
}

TEST_F(MainWindowTest, RunNowMakesARealBackupAndIsGreyedWhileItRuns) {
  QPushButton* run_now = Find<QPushButton>("Command2");
  QTest::mouseClick(run_now, Qt::LeftButton);
  // The click is handled inside mouseClick and the event loop has not run since, so the job cannot
  // have reported yet: the button is still grey and the progress still 0.
  EXPECT_FALSE(run_now->isEnabled());
  EXPECT_EQ(run_now->toolTip(), "Backup in progress: 0 %");
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(run_now->isEnabled());
  EXPECT_EQ(run_now->toolTip(), "");
  // The fixture's clock fixes the folder's name to the second. The time is in 12-hour form, so
  // five seconds past 0:01 on 22 December gives 12-22-2026_12-01-05-AM.
  std::string copy = root_ + "/AutoBackup_12-22-2026_12-01-05-AM/database.vrk";
  EXPECT_EQ(ReadWhole(copy), kDatabase);
}

TEST_F(MainWindowTest, EachButtonIsWiredToItsOwnHandler) {
  LeaveTheNightsMinute();
  const std::string chosen = dir_.MakeFolder("chosen");
  window_.picked = chosen;
  int buttons = 0;
  for (const layout::Control& control : layout::kControls) {
    if (!layout::IsClickable(control.role)) continue;
    ++buttons;
    // Each turn starts afresh: an emptied root_ means that anything found there later came from
    // this click, and rewritten settings take the folder chosen in the last turn out of the boxes.
    fs::remove_all(root_);
    fs::create_directory(root_);
    dir_.Write("program/settings.ini", SettingsText(root_, database_folder_));
    window_.form().Load();
    ASSERT_TRUE(Settle());
    QTest::mouseClick(Find<QPushButton>(control.name), Qt::LeftButton);
    ASSERT_TRUE(Settle());
    // The fields are, in order, database folder changed, backup folder changed, backup made. A run
    // that leaves both boxes alone and puts a folder into root_ gives true for the last one only.
    ClickEffect seen{Find<QLineEdit>("Text2")->text().toStdString() == chosen,
                     Find<QLineEdit>("Text1")->text().toStdString() == chosen,
                     !fs::is_empty(root_)};
    EXPECT_EQ(seen, ExpectedEffectOf(control.role)) << control.name;
  }
  // Guards the loop itself: were a role no longer counted as clickable, its button would be
  // skipped without any other check failing.
  EXPECT_EQ(buttons, 3);
}

// Return and the keypad's Enter press the default button wherever the focus is, even on the
// boxes, which cannot hold it; Space presses the focused button itself.
TEST_F(MainWindowTest, ReturnAndEnterPressRunNowWhereverTheFocusIs) {
  LeaveTheNightsMinute();
  const std::string chosen = dir_.MakeFolder("chosen");
  window_.picked = chosen;
  struct Press {
    const char* target;  // nullptr: the window itself
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    layout::Role pressed;
  };
  const Press presses[] = {
      {"Text1", Qt::Key_Return, Qt::NoModifier, layout::Role::kRunNow},
      {"Text1", Qt::Key_Enter, Qt::KeypadModifier, layout::Role::kRunNow},
      {"Text2", Qt::Key_Return, Qt::NoModifier, layout::Role::kRunNow},
      {"Text2", Qt::Key_Enter, Qt::KeypadModifier, layout::Role::kRunNow},
      {"Command1", Qt::Key_Return, Qt::NoModifier, layout::Role::kRunNow},
      {"Command4", Qt::Key_Enter, Qt::KeypadModifier, layout::Role::kRunNow},
      {"Command2", Qt::Key_Return, Qt::NoModifier, layout::Role::kRunNow},
      {nullptr, Qt::Key_Enter, Qt::KeypadModifier, layout::Role::kRunNow},
      {"Command1", Qt::Key_Space, Qt::NoModifier, layout::Role::kBrowseDatabase},
      {"Command4", Qt::Key_Space, Qt::NoModifier, layout::Role::kBrowseBackup},
  };
  for (const Press& press : presses) {
    // The same fresh start as in the button test, needed because several rows expect a backup and
    // an earlier one would satisfy them.
    fs::remove_all(root_);
    fs::create_directory(root_);
    dir_.Write("program/settings.ini", SettingsText(root_, database_folder_));
    window_.form().Load();
    ASSERT_TRUE(Settle());
    QWidget* target = press.target ? Find<QWidget>(press.target) : &window_;
    ASSERT_NE(target, nullptr);
    // The key is sent straight to the target, whether or not that widget can hold the focus, which
    // is how the disabled boxes get their turn.
    QTest::keyClick(target, press.key, press.modifiers);
    ASSERT_TRUE(Settle());
    ClickEffect seen{Find<QLineEdit>("Text2")->text().toStdString() == chosen,
                     Find<QLineEdit>("Text1")->text().toStdString() == chosen,
                     !fs::is_empty(root_)};
    EXPECT_EQ(seen, ExpectedEffectOf(press.pressed))
        << (press.target ? press.target : "the window") << ", key " << std::hex << press.key;
  }
  EXPECT_TRUE(Find<QPushButton>("Command2")->isDefault()) << "drawn as the default button";
}

// A box shows its folder's start only when the path is long; its tooltip holds all of it, from
// the settings at start and from each later choice.
TEST_F(MainWindowTest, EachBoxHasItsWholeFolderAsItsTooltip) {
  EXPECT_EQ(Find<QLineEdit>("Text1")->toolTip().toStdString(), root_);
  EXPECT_EQ(Find<QLineEdit>("Text2")->toolTip().toStdString(), database_folder_);
  // Long enough to overflow a box, yet with the words added below still under the 255 bytes that
  // common file systems allow for one name.
  const std::string long_name(120, 'n');
  for (const char* button : {"Command1", "Command4"}) {
    QLineEdit* box = Find<QLineEdit>(std::string(button) == "Command1" ? "Text2" : "Text1");
    // Two choices in a row show that the tooltip follows each change and does not stay at the
    // first.
    for (const std::string& name : {"first choice " + long_name, "second " + long_name + " end"}) {
      window_.picked = dir_.MakeFolder(name);
      QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
      ASSERT_TRUE(Settle());
      ASSERT_EQ(box->text().toStdString(), window_.picked) << button;
      EXPECT_GT(box->fontMetrics().horizontalAdvance(box->text()), box->width())
          << "the path is meant to be longer than the box";
      EXPECT_EQ(box->toolTip(), box->text()) << button;
      EXPECT_EQ(box->cursorPosition(), 0) << "the box shows the start of the path";
    }
  }
}

TEST_F(MainWindowTest, TheTimersFollowTheForm) {
  QTimer* timer1 = window_.findChild<QTimer*>("Timer1");
  QTimer* timer2 = window_.findChild<QTimer*>("Timer2");
  ASSERT_TRUE(timer1 && timer2);
  EXPECT_TRUE(timer1->isActive());
  EXPECT_TRUE(timer2->isActive());
  EXPECT_EQ(timer1->interval(), 1000);
  EXPECT_EQ(timer2->interval(), 1000);
  // The tick is called by hand with the clock set first, so the test need not wait for the real
  // timer. It uses up the night's run, after which the trigger is disarmed and its timer must
  // stop.
  clock_.Set(LocalTime{2026, 12, 22, 0, 1, 30});
  window_.form().Timer1Tick();
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(timer1->isActive()) << "a disarmed trigger does not tick";
  // At half past midnight the other tick has to arm the trigger again, and so restart Timer1. The
  // label shows hour 0 as 12.
  clock_.Set(LocalTime{2026, 12, 22, 0, 30, 0});
  window_.form().Timer2Tick();
  EXPECT_TRUE(timer1->isActive());
  EXPECT_EQ(Find<QLabel>("Label4")->text(), "Current Time: 12:30 AM");
}

namespace {

// WCAG 2's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto linear = [](double v) {
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  double la = luminance(a), lb = luminance(b);
  // Taking the larger luminance on top makes the order of the colours irrelevant. Equal colours
  // give 1, and black with white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dark desktop theme: light text on dark faces, as qt6ct's and GTK's dark schemes give.
QPalette DarkTheme() {
  QPalette dark(QColor(0x42, 0x42, 0x45), QColor(0x30, 0x2F, 0x2E));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    dark.setColor(role, Qt::white);
  dark.setColor(QPalette::Base, QColor(0x22, 0x20, 0x20));
  // Has to follow the loop, which sets Text to white in all colour groups, the disabled one
  // included. This grey on the Base colour above has a contrast of about 4.1, under the 4.5 asked
  // of the boxes, so a box that simply took over the theme's colours would fail.
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  return dark;
}

}  // namespace

// What each control's text is drawn in, against what it is drawn on, in every colour group:
// the folder boxes are disabled yet to be read, and a window loses the focus.
TEST_F(MainWindowTest, EveryTextHoldsItsContrastWhenTheThemeTurnsDark) {
  // The palette belongs to the whole application, so it is kept here and put back after the loop
  // for the tests that follow. The window already exists when the theme changes, as when a user
  // switches themes while the program runs.
  const QPalette theme = QApplication::palette();
  QApplication::setPalette(DarkTheme());
  for (const layout::Control& control : layout::kControls) {
    QWidget* widget = Find<QWidget>(control.name);
    ASSERT_NE(widget, nullptr);
    QPalette::ColorRole text = QPalette::WindowText, face = QPalette::Window;
    if (control.kind() == layout::Kind::kTextBox) {
      text = QPalette::Text;
      face = QPalette::Base;
    } else if (control.kind() != layout::Kind::kLabel) {
      text = QPalette::ButtonText;
      face = QPalette::Button;
    }
    // The palette holds the colours of all three groups at once, so no widget has to be disabled
    // or lose the focus to be checked.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      // A greyed button's text only has to stay legible.
      const double least =
          group == QPalette::Disabled && control.kind() != layout::Kind::kTextBox ? 3.0 : 4.5;
      const QPalette& palette = widget->palette();
      EXPECT_GE(Contrast(palette.color(group, text), palette.color(group, face)), least)
          << control.name << " in colour group " << group;
    }
  }
  QApplication::setPalette(theme);
}

TEST_F(MainWindowTest, ScreenReadersGetEachControlsNameAndEachBoxItsLabel) {
  for (const layout::Control& control : layout::kControls) {
    QWidget* widget = Find<QWidget>(control.name);
    ASSERT_NE(widget, nullptr);
    if (control.accessible_name) {
      EXPECT_EQ(widget->accessibleName(), control.accessible_name) << control.name;
    }
    // Null means that there is no box to check for this control. Otherwise the control must be a
    // QLabel, the widget that has a buddy, and the buddy must be that very box.
    if (const layout::Control* box = layout::ControlOf(control.labels)) {
      auto* label = qobject_cast<QLabel*>(widget);
      ASSERT_NE(label, nullptr) << control.name;
      EXPECT_EQ(label->buddy(), Find<QWidget>(box->name)) << control.name;
    }
  }
}

int main(int argc, char** argv) {
  // Must come before the QApplication, which picks its platform plugin as it is constructed. With
  // this one the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A fixed style keeps size hints and drawing from depending on the desktop's own.
  app.setStyle("Fusion");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
