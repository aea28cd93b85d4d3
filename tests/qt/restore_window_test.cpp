/*
 * Drives the restore window with real widgets and mouse and key events, and checks both what it
 * shows and what it does to the files. The fixture lays down two dated backups, starts the main
 * window and opens the restore window, so a test begins with a filled list. Work runs as jobs
 * whose results arrive through the event loop, so Settle() has to come between an action and a
 * check of its outcome. The confirmation blocks the click that opens it, which is why
 * AnswerNextQuestion() plants its answer beforehand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "app/layout.h"
#include "app/qt/main_window.h"
#include "app/restore_layout.h"
#include "backup/copy_digest.h"
#include "engine_fixture.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;

// The real main window and its restore window, opened as the icon's menu opens it, on the
// folders of FolderTest.
class RestoreWindowTest : public FolderTest {
 protected:
  // The backups have to be on disk before ShowRestore(), since the tests expect them in the list
  // without another load. Start() is settled first so that its jobs are not mixed with those of
  // the restore window.
  RestoreWindowTest() {
    Backup("AutoBackup_12-20-2026_12-01-00-AM", "the older backup");
    Backup("AutoBackup_12-21-2026_10-01-05-PM", "the newer backup");
    main_.Start();
    EXPECT_TRUE(Settle());
    main_.ShowRestore();
    EXPECT_TRUE(Settle());
  }

  void Backup(const std::string& name, const std::string& content) {
    dir_.Write("backups/" + name + "/database.vrk", content);
    Sha256 sha;
    sha.Update(content.data(), content.size());
    dir_.Write("backups/" + name + "/" + kDigestFileName, DigestFileText(sha.HexDigest()));
  }
  bool Settle() {
    return QTest::qWaitFor([&] { return main_.form().JobsInFlight() == 0; }, 60000);
  }
  RestoreWindow& window() { return *main_.restore_window(); }
  template <typename T>
  T* Find(const char* name) {
    // A missing widget is recorded as a failure but still returned as null, so a caller that uses
    // the result at once would crash after the message.
    T* widget = window().findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  int Px(int twips) {
    // Adding 0.5 before the cast rounds to the nearest whole dot: 95.6 becomes 96, where a bare
    // cast would give 95.
    return layout::ToPixels(twips, static_cast<int>(window().screen()->logicalDotsPerInch() + 0.5));
  }
  // Answers the confirmation that the next click opens, and returns its text.
  QString AnswerNextQuestion(QMessageBox::StandardButton answer) {
    // The timer is set before the click because the click does not return while the question is
    // open; the question's own event loop runs the lambda. The text is shared, not captured by
    // reference, as the lambda may still be pending when this method has returned.
    auto question = std::make_shared<QString>();
    QTimer::singleShot(0, [question, answer] {
      // With no dialog within ten seconds the lambda gives up, and the caller gets an empty text.
      if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 10000))
        return;
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      *question = box->text();
      box->button(answer)->click();
    });
    QTest::mouseClick(Find<QPushButton>("CommandRestore"), Qt::LeftButton);
    return *question;
  }
  std::string Database() { return ReadWhole(dir_ / "data/database.vrk"); }

  MainWindow main_{faulty_, clock_, program_};
};

TEST_F(RestoreWindowTest, TheControlsSitWhereTheTableSaysAndTheListHasThreeColumns) {
  ASSERT_NE(main_.restore_window(), nullptr);
  EXPECT_EQ(window().objectName(), "FrmRestore");
  EXPECT_EQ(window().windowTitle(), "Restore a backup");
  EXPECT_TRUE(window().isVisible());
  EXPECT_EQ(window().size(),
            QSize(Px(restore_layout::kClientWidth), Px(restore_layout::kClientHeight)));
  EXPECT_EQ(window().font(), main_.font()) << "the main window's font";
  for (const restore_layout::Control& control : restore_layout::kControls) {
    QWidget* widget = Find<QWidget>(control.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(),
              QRect(Px(control.left), Px(control.top), Px(control.width), Px(control.height)))
        << control.name;
  }
  auto* list = Find<QTreeWidget>("ListBackups");
  ASSERT_EQ(list->columnCount(), 3);
  EXPECT_EQ(list->headerItem()->text(0), "Date and time");
  EXPECT_EQ(list->headerItem()->text(1), "Size");
  EXPECT_EQ(list->headerItem()->text(2), "Check");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "12-21-2026 10:01:05 PM");
  // The text "the newer backup" is 16 characters long.
  EXPECT_EQ(list->topLevelItem(0)->text(1), "16 bytes");
  EXPECT_EQ(list->topLevelItem(0)->text(2), "Verified: bytes");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "12-20-2026 12:01:00 AM");
  EXPECT_EQ(Find<QPushButton>("CommandRestore")->text(), "Restore");
  EXPECT_EQ(Find<QPushButton>("CommandClose")->text(), "Close");
  EXPECT_TRUE(Find<QPushButton>("CommandRestore")->isDefault());
}

TEST_F(RestoreWindowTest, RestoreIsGreyedUntilARowIsSelected) {
  auto* list = Find<QTreeWidget>("ListBackups");
  auto* restore = Find<QPushButton>("CommandRestore");
  EXPECT_FALSE(restore->isEnabled());
  list->setCurrentItem(list->topLevelItem(1));
  // Rows and backups share their index: row 1 is the older one.
  EXPECT_EQ(window().form().Selected(), std::optional<size_t>(1));
  EXPECT_TRUE(restore->isEnabled());
  EXPECT_NE(Find<QLabel>("LabelStatus")->text().indexOf("digest"), -1);
  // Tab goes from the list to Restore, then Close, then back to the list.
  window().activateWindow();
  // Keyboard focus needs an active window; without one focusWidget() would be null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  list->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), restore);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Find<QPushButton>("CommandClose"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), list);
}

TEST_F(RestoreWindowTest, NoToTheQuestionChangesNothingYesRestores) {
  auto* list = Find<QTreeWidget>("ListBackups");
  list->setCurrentItem(list->topLevelItem(0));
  const QString asked = AnswerNextQuestion(QMessageBox::No);
  EXPECT_TRUE(asked.startsWith(
      "Replace the current database with the backup of 12-21-2026 10:01:05 PM? The current "
      "database is kept beside it first, under a name like "
      "database.vrk.before-restore_12-22-2026_12-01-05-AM"))
      << asked.toStdString();
  // After No there should be no job to wait for; settling gives a restore started by mistake the
  // time to show in the files.
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Database(), kDatabase);
  EXPECT_FALSE(fs::exists(dir_ / "data/database.vrk.before-restore_12-22-2026_12-01-05-AM"));

  AnswerNextQuestion(QMessageBox::Yes);
  EXPECT_TRUE(Settle());
  EXPECT_EQ(Database(), "the newer backup");
  EXPECT_EQ(ReadWhole(dir_ / "data/database.vrk.before-restore_12-22-2026_12-01-05-AM"), kDatabase);
  EXPECT_EQ(Find<QLabel>("LabelStatus")->text().toStdString(),
            "The backup of 12-21-2026 10:01:05 PM is restored. The previous database is kept as "
            "database.vrk.before-restore_12-22-2026_12-01-05-AM.");
  EXPECT_TRUE(Find<QPushButton>("CommandRestore")->isEnabled()) << "the list is back";
}

TEST_F(RestoreWindowTest, EscapeAndCloseHideTheWindow) {
  QTest::keyClick(&window(), Qt::Key_Escape);
  EXPECT_FALSE(window().isVisible());
  main_.ShowRestore();
  EXPECT_TRUE(Settle());
  EXPECT_TRUE(window().isVisible());
  QTest::mouseClick(Find<QPushButton>("CommandClose"), Qt::LeftButton);
  EXPECT_FALSE(window().isVisible());
}

int main(int argc, char** argv) {
  // Qt picks its platform while QApplication is built, so the variable must be set before;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setStyle("Fusion");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
