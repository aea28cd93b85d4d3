/*
 * Drives the restore window from end to end over a temporary folder tree, checking what it lists,
 * what it asks, what it does to the database file and what it says afterwards. The fixture builds
 * a main form and a restore window on fake hosts, with a file system that can be told to fail and
 * a clock that can be set. A test writes backup folders first, then opens the window, selects a
 * row and clicks. Loading and restoring are jobs that finish when the fake host settles the form,
 * so checks placed before that call see work in progress and checks after it see results.
 */
#include "app/frm_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backup/copy_digest.h"
#include "engine_fixture.h"
#include "fake_form_host.h"
#include "fake_restore_host.h"
#include "held_elsewhere.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;
using restore_layout::Role;

namespace {

std::string DigestOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexDigest();
}

}  // namespace

// Members are built in declaration order, after the base: the hosts come before the form, and the
// form before the window that takes it. Moving window_ above form_ would hand it an object not yet
// constructed. The form is loaded and settled here, so a test starts with no start-up work
// pending.
class FrmRestoreTest : public FolderTest {
 protected:
  FrmRestoreTest() : form_(ui_, faulty_, clock_, program_), window_(host_, form_, faulty_, clock_) {
    form_.Load();
    EXPECT_TRUE(ui_.Settle(form_));
  }

  // What a backup folder holds beside its database. kNoDigest leaves the digest file out; the last
  // three write a correct digest and a marker file on top of it.
  enum class Check { kDigest, kNoDigest, kDamaged, kInUse, kDatabase };
  // Writes one backup folder and returns its path, which tests pass to FailOn to make that folder
  // fail. The digest is computed from the content just written, so it matches whatever the Check
  // is; a row shown as damaged owes that to its marker and not to a mismatch.
  std::string Backup(const std::string& name, const std::string& content,
                     Check check = Check::kDigest) {
    const std::string folder = dir_.MakeFolder("backups/" + name);
    dir_.Write("backups/" + name + "/database.vrk", content);
    if (check != Check::kNoDigest)
      dir_.Write("backups/" + name + "/" + kDigestFileName, DigestFileText(DigestOf(content)));
    if (check == Check::kDamaged)
      dir_.Write("backups/" + name + "/" + kDamagedMarkerName, "found damaged");
    if (check == Check::kInUse) dir_.Write("backups/" + name + "/" + kInUseMarkerName, "open");
    if (check == Check::kDatabase)
      dir_.Write("backups/" + name + "/" + kCheckedMarkerName, CheckedMarkerText(kNow));
    return folder;
  }
  // Loads the list and waits for it. The window's jobs go through the form, which is why the form
  // is what gets settled. It may be called again in a test to read the folders afresh.
  void Open() {
    window_.Load();
    EXPECT_TRUE(ui_.Settle(form_));
  }
  std::string Status() { return window_.Text(Role::kStatus); }
  std::string Database() { return ReadWhole(dir_ / "data/database.vrk"); }
  // Counts the direct children of the database folder. An entry's path is not empty, so each adds
  // one. A result of 1 means the database stands alone, with no kept copy or partial file beside
  // it.
  int EntriesInDatabaseFolder() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(database_folder_)) n += !entry.path().empty();
    return n;
  }

  FakeFormHost ui_;
  FakeRestoreHost host_;
  FrmMain form_;
  FrmRestore window_;
};

TEST_F(FrmRestoreTest, RowsAreNewestFirstByDateWithSizeAndCheck) {
  Backup("AutoBackup_12-30-2026_10-01-05-PM", std::string(1536, 'x'), Check::kNoDigest);
  Backup("AutoBackup_01-02-2027_12-01-00-AM", std::string(3 << 20, 'y'));
  Backup("AutoBackup_12-30-2026_12-01-00-AM", "tiny", Check::kDamaged);
  Backup("AutoBackup_12-29-2026_12-01-00-AM", "in use", Check::kInUse);
  Backup("AutoBackup_12-28-2026_12-01-00-AM", "sqlite", Check::kDatabase);
  // The other tests run with the clock at 12-22-2026 12:01:05 AM, where four of these folders and
  // the 2027 one would count as dated in the future and lose their usual check text.
  clock_.Set({2027, 1, 4, 9, 0, 0});  // after every one of them
  // Load is called without Open, because Open would settle at once and the listing state could not
  // be seen.
  window_.Load();
  EXPECT_TRUE(window_.Listing());
  EXPECT_EQ(Status(), "Reading the backups\u2026");
  EXPECT_TRUE(ui_.Settle(form_));
  EXPECT_FALSE(window_.Listing());
  ASSERT_EQ(window_.Rows().size(), 5u);
  // Sorting by folder name would fail here: as text, 01-02-2027 comes before 12-30-2026, and
  // 12-01-00-AM comes after 10-01-05-PM. Sizes are in powers of 1024, so 1536 bytes is 1.5 KiB and
  // 3 << 20 is 3.0 MiB.
  const FrmRestore::Row expected[] = {
      {"01-02-2027 12:01:00 AM", "3.0 MiB", "Verified: bytes"},
      {"12-30-2026 10:01:05 PM", "1.5 KiB", "Not checked (no digest)"},
      {"12-30-2026 12:01:00 AM", "4 bytes", "Damaged"},
      {"12-29-2026 12:01:00 AM", "6 bytes", "Copied while in use"},
      {"12-28-2026 12:01:00 AM", "6 bytes", "Verified: bytes and database"},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(window_.Rows()[i].when, expected[i].when);
    EXPECT_EQ(window_.Rows()[i].size, expected[i].size);
    EXPECT_EQ(window_.Rows()[i].check, expected[i].check);
  }
  // Edges of the units: the singular, the last size still given in bytes, and the first that reads
  // as GiB.
  EXPECT_EQ(SizeText(1), "1 byte");
  EXPECT_EQ(SizeText(1023), "1023 bytes");
  EXPECT_EQ(SizeText(std::uint64_t(1) << 30), "1.0 GiB");
}

TEST_F(FrmRestoreTest, RestoreTakesClicksOnlyForASelectedBackupThatCanBeRestored) {
  Backup("AutoBackup_12-21-2026_12-01-00-AM", "verified");
  Backup("AutoBackup_12-20-2026_12-01-00-AM", "older", Check::kNoDigest);
  Backup("AutoBackup_12-19-2026_12-01-00-AM", "damaged", Check::kDamaged);
  const std::string closed = Backup("AutoBackup_12-18-2026_12-01-00-AM", "closed");
  // The failure is set on the folder itself. The backup still gets a row, but one that cannot be
  // restored.
  faulty_.FailOn(FaultyFileSystem::Op::kKind, closed, SystemError::kAccessDenied);
  Open();
  ASSERT_EQ(window_.Rows().size(), 4u);
  EXPECT_FALSE(window_.Enabled(Role::kRestore)) << "nothing selected";
  EXPECT_TRUE(window_.Enabled(Role::kClose));
  const struct {
    size_t row;
    bool enabled;
    const char* says;
  } cases[] = {
      {0, true, "read back as its digest"},
      {1, true, "not checked against one"},
      {2, false, "damaged"},
      {3, false, "cannot be read"},
  };
  for (const auto& c : cases) {
    window_.Select(c.row);
    EXPECT_EQ(window_.Enabled(Role::kRestore), c.enabled) << c.row;
    EXPECT_NE(Status().find(c.says), std::string::npos) << Status();
    // A click on a greyed button, as a stale window may send, does nothing.
    window_.Click(Role::kRestore);
    EXPECT_EQ(host_.questions.size(), c.enabled ? 1u : 0u);
    host_.questions.clear();
    // The fake host answers yes unless told otherwise, so rows 0 and 1 really are restored.
    // Without settling, the button would still be greyed by the running restore when the next row
    // is checked.
    EXPECT_TRUE(ui_.Settle(form_));
  }
  host_.answer = false;
  window_.Select(std::nullopt);
  EXPECT_FALSE(window_.Enabled(Role::kRestore));
  window_.Click(Role::kClose);
  EXPECT_EQ(host_.hides, 1);
}

TEST_F(FrmRestoreTest, AConfirmationCancelledDoesNothing) {
  Backup("AutoBackup_12-21-2026_12-01-00-AM", "backup");
  Open();
  window_.Select(0);
  host_.answer = false;
  window_.Click(Role::kRestore);
  ASSERT_EQ(host_.questions.size(), 1u);
  // Checked before settling, so it shows that no job was started, not that one started and
  // finished.
  EXPECT_EQ(form_.JobsInFlight(), 0);
  EXPECT_FALSE(window_.Restoring());
  EXPECT_TRUE(ui_.Settle(form_));
  EXPECT_EQ(Database(), kDatabase);
  EXPECT_EQ(EntriesInDatabaseFolder(), 1);
  EXPECT_EQ(ErrorLogText(), "<missing>");
  EXPECT_TRUE(ui_.notices.empty());
}

TEST_F(FrmRestoreTest, AConfirmedRestoreReplacesTheDatabaseAndSaysWhereTheOldOneIs) {
  Backup("AutoBackup_12-21-2026_12-01-00-AM", "the backup");
  Open();
  window_.Select(0);
  window_.Click(Role::kRestore);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(host_.questions[0],
            "Replace the current database with the backup of 12-21-2026 12:01:00 AM? The current "
            "database is kept beside it first, under a name like "
            "database.vrk.before-restore_12-22-2026_12-01-05-AM (the time of the restore).");
  // The job's result has not been delivered yet, so this is the window as it stands during a
  // restore.
  EXPECT_TRUE(window_.Restoring());
  EXPECT_FALSE(window_.Enabled(Role::kRestore)) << "greyed while the restore runs";
  EXPECT_NE(Status().find("Restoring the backup of 12-21-2026 12:01:00 AM"), std::string::npos);
  EXPECT_TRUE(ui_.Settle(form_));
  EXPECT_FALSE(window_.Restoring());
  EXPECT_EQ(Database(), "the backup");
  // The question says "a name like" because the time in the name is that of the restore. The test
  // clock stands still, so here both names agree.
  EXPECT_EQ(ReadWhole(dir_ / "data/database.vrk.before-restore_12-22-2026_12-01-05-AM"), kDatabase);
  const std::string said =
      "The backup of 12-21-2026 12:01:00 AM is restored. The previous database is kept as "
      "database.vrk.before-restore_12-22-2026_12-01-05-AM.";
  EXPECT_EQ(Status(), said);
  EXPECT_EQ(ui_.notices, std::vector<std::string>{said});
  // The list was read again, and the selection kept on the same backup.
  ASSERT_EQ(window_.Rows().size(), 1u);
  EXPECT_EQ(window_.Selected(), std::optional<size_t>(0));
  EXPECT_TRUE(window_.Enabled(Role::kRestore));
}

TEST_F(FrmRestoreTest, ARefusalIsShownAndNotifiedAndTheDatabaseStays) {
  Backup("AutoBackup_12-21-2026_12-01-00-AM", "the backup");
  Open();
  window_.Select(0);
  {
    // The holder must outlive the settling, since the restore meets the open file there. It is
    // released at the end of the block, before the database is read back.
    HeldElsewhere holder(dir_ / "data/database.vrk");
    ASSERT_TRUE(holder.holding());
    window_.Click(Role::kRestore);
    EXPECT_TRUE(ui_.Settle(form_));
  }
  EXPECT_EQ(Database(), kDatabase);
  EXPECT_EQ(EntriesInDatabaseFolder(), 1);
  const std::string said =
      "The backup of 12-21-2026 12:01:00 AM was not restored: database.vrk is open in another "
      "program; close it and try again. The current database is as it was.";
  EXPECT_EQ(Status(), said);
  EXPECT_EQ(ui_.notices, std::vector<std::string>{said});
  EXPECT_EQ(Count(ErrorLogText(), "Restore Failed!"), 1);
  EXPECT_TRUE(window_.Enabled(Role::kRestore)) << "it can be tried again";
}

TEST_F(FrmRestoreTest, TheWindowsThreadNeverTouchesTheBackupsOrTheDatabase) {
  Backup("AutoBackup_12-21-2026_12-01-00-AM", "the backup");
  // Forbidden after the form's own start-up, so what gets recorded comes from the window's listing
  // and restore.
  faulty_.ForbidOnThread(std::this_thread::get_id(), root_);
  faulty_.ForbidOnThread(std::this_thread::get_id(), database_folder_);
  Open();
  window_.Select(0);
  window_.Click(Role::kRestore);
  EXPECT_TRUE(ui_.Settle(form_));
  // Shows that the restore did run, on some other thread; without this, an empty list of forbidden
  // calls would also fit a restore that did nothing. This read is made on the test's own thread
  // and must not go through faulty_, or it would be recorded too.
  EXPECT_EQ(Database(), "the backup");
  EXPECT_TRUE(faulty_.ForbiddenCalls().empty());
}

TEST_F(FrmRestoreTest, AnEmptyOrMissingRootSaysSo) {
  Open();
  EXPECT_TRUE(window_.Rows().empty());
  EXPECT_EQ(Status(), "There is no backup to restore in " + root_ + ".");
  // An empty root and a missing one are told apart: the first is a plain statement, the second a
  // listing error.
  fs::remove_all(root_);
  Open();
  EXPECT_NE(Status().find("The backups cannot be listed: "), std::string::npos) << Status();
}

TEST_F(FrmRestoreTest, ACopyTheNightsCheckCouldNotReadAndOneWithoutADigestAreToldSo) {
  const std::string unreadable = Backup("AutoBackup_12-20-2026_12-01-00-AM", "cannot be read");
  const std::string uncheckable = Backup("AutoBackup_12-19-2026_12-01-00-AM", "no digest in it");
  // Replaces the digest file with one holding two digests. Although the first is right for the
  // content, the file counts as holding none, which differs from having no digest file at all.
  dir_.Write("backups/AutoBackup_12-19-2026_12-01-00-AM/" + std::string(kDigestFileName),
             DigestFileText(DigestOf("no digest in it")) + DigestFileText(DigestOf("x")));
  // A read error, not a wrong digest: it proves nothing about the bytes, so the copy must not get
  // the damaged marker.
  faulty_.FailOn(FaultyFileSystem::Op::kReadBackDigest, unreadable, SystemError::kIo);
  clock_.Set(kNow);
  form_.Timer1Tick();  // the night's run, then the check of the kept copies
  EXPECT_TRUE(ui_.Settle(form_));
  EXPECT_NE(
      std::find(ui_.notices.begin(), ui_.notices.end(), "The backup of 12-20-2026 cannot be read"),
      ui_.notices.end());
  EXPECT_NE(
      std::find(ui_.notices.begin(), ui_.notices.end(),
                "The backup of 12-19-2026 cannot be checked: its digest file holds no digest"),
      ui_.notices.end());
  EXPECT_EQ(form_.Status().Look(kNow), IconLook::kWarning);
  EXPECT_NE(form_.Status().Tooltip(kNow).find("\nThe backup of 12-20-2026 cannot be read"),
            std::string::npos)
      << form_.Status().Tooltip(kNow);
  EXPECT_FALSE(fs::exists(JoinPath(unreadable, kDamagedMarkerName))) << "not marked damaged";
  Open();
  // The tick also made a backup, which is the newest and takes row 0, so the two older copies are
  // rows 1 and 2.
  ASSERT_EQ(window_.Rows().size(), 3u);  // tonight's, then the two
  EXPECT_EQ(window_.Rows()[1].check, "Cannot be read");
  EXPECT_EQ(window_.Rows()[2].check, "Cannot be checked");
  window_.Select(1);
  EXPECT_TRUE(window_.Enabled(Role::kRestore)) << "a restore reads it again first";
  EXPECT_NE(Status().find("could not be read"), std::string::npos) << Status();
  window_.Select(2);
  EXPECT_FALSE(window_.Enabled(Role::kRestore));
  EXPECT_NE(Status().find("holds no digest"), std::string::npos) << Status();
  // Read back as its digest on a later night: no longer told.
  faulty_.Clear();
  SaveSetting(Settings::Key::kCheckedLast, "");
  // Goes through a day count so that the next day is right across the end of a month or year too.
  LocalTime next = CivilFromDays(DaysFromCivil(kNow.year, kNow.month, kNow.day) + 1);
  next.minute = 1;
  clock_.Set(next);
  form_.Timer1Tick();
  EXPECT_TRUE(ui_.Settle(form_));
  EXPECT_EQ(form_.Status().Tooltip(next).find("cannot be read"), std::string::npos)
      << form_.Status().Tooltip(next);
}

// Folders someone else put in the root (another user's, or dated after the clock) come after the
// user's own backups, say what is odd about them instead of "Verified", and are restored only
// after a question that says it, answered yes.
TEST_F(FrmRestoreTest, PlantedFoldersAreListedLastWithWhatIsOddAndRestoredOnlyOnYes) {
  Backup("AutoBackup_01-01-2099_12-01-00-AM", "planted, future");
  Backup("AutoBackup_12-21-2026_12-01-00-AM", "planted, another user's");
  Backup("AutoBackup_12-22-2026_12-03-00-AM", "planted, both");
  Backup("AutoBackup_12-20-2026_12-01-00-AM", "the user's own");
  // With the clock at 12:01:05 AM this folder is 60 seconds ahead and still counts as the user's
  // own, while the 12:03:00 one is 115 seconds ahead and counts as future.
  Backup("AutoBackup_12-22-2026_12-02-05-AM", "the user's own, a minute ahead");
  faulty_.OwnedByAnotherUser("AutoBackup_12-21-2026");
  // Part of the time is included so that the 12:02:05 folder of the same day keeps its owner.
  faulty_.OwnedByAnotherUser("AutoBackup_12-22-2026_12-03");
  Open();
  // Two groups, each newest first: the user's own, then the odd ones. The odd ones have matching
  // digests as well, but the check column gives the oddity.
  const FrmRestore::Row expected[] = {
      {"12-22-2026 12:02:05 AM", "30 bytes", "Verified: bytes"},
      {"12-20-2026 12:01:00 AM", "14 bytes", "Verified: bytes"},
      {"01-01-2099 12:01:00 AM", "15 bytes", "Dated in the future"},
      {"12-22-2026 12:03:00 AM", "13 bytes", "Another user's, dated in the future"},
      {"12-21-2026 12:01:00 AM", "23 bytes", "Another user's"},
  };
  ASSERT_EQ(window_.Rows().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(window_.Rows()[i].when, expected[i].when);
    EXPECT_EQ(window_.Rows()[i].size, expected[i].size);
    EXPECT_EQ(window_.Rows()[i].check, expected[i].check);
  }
  const struct {
    size_t row;
    const char* odd;
  } odd[] = {
      {2, "its folder is dated 01-01-2099 12:01:00 AM, after the time now"},
      {3,
       "its folder is dated 12-22-2026 12:03:00 AM, after the time now and it belongs to "
       "another user"},
      {4, "it belongs to another user"},
  };
  for (const auto& c : odd) {
    SCOPED_TRACE(c.row);
    window_.Select(c.row);
    EXPECT_EQ(Status(), "This backup may not be one this program made for you: " +
                            std::string(c.odd) + ". It is restored only if you confirm it.");
    EXPECT_TRUE(window_.Enabled(Role::kRestore));
    host_.answer = false;
    window_.Click(Role::kRestore);
    ASSERT_EQ(host_.questions.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the date and the kept name that follow are left unchecked.
    EXPECT_EQ(host_.questions[0].rfind(
                  "This backup may not be one this program made for you: " + std::string(c.odd) +
                      ", so it may hold someone else's file. Replace the "
                      "current database with the backup of ",
                  0),
              0u)
        << host_.questions[0];
    host_.questions.clear();
    EXPECT_TRUE(ui_.Settle(form_));
    EXPECT_EQ(Database(), kDatabase);
    EXPECT_EQ(EntriesInDatabaseFolder(), 1);
  }
  // The user's own backup asks as ever.
  window_.Select(0);
  // The answer is still no from the loop, so this asks without restoring, and the database is
  // unchanged until the yes below.
  window_.Click(Role::kRestore);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(host_.questions[0].rfind("Replace the current database", 0), 0u);
  host_.questions.clear();
  // A yes restores what was asked about.
  window_.Select(4);
  host_.answer = true;
  window_.Click(Role::kRestore);
  EXPECT_TRUE(ui_.Settle(form_));
  EXPECT_EQ(Database(), "planted, another user's");
}
