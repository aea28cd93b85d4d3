#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

#include "engine_fixture.h"
#include "file_times.h"
#include "links.h"
#include "platform/path.h"
#include "platform/temporary_name.h"

namespace fs = std::filesystem;

using CleanAutoBackupsTest = EngineTest;

// The fixture's today is 22 December 2026, so 13 days back is the 9th, which stays, and 14 days
// back is the 8th, which goes. A date in the future is never too old.
TEST_F(CleanAutoBackupsTest, DeletesFoldersFourteenOrMoreDaysOld) {
  std::string fresh = MakeBackup(0);
  std::string thirteen = MakeBackup(13);
  std::string fourteen = MakeBackup(14);
  std::string old = MakeBackup(400);
  std::string future = MakeBackup(-3);
  // A hidden file in a subfolder shows that the whole tree goes, not just the files directly
  // inside.
  dir_.Write("backups/" + BaseName(fourteen) + "/sub/.hidden", "x");
  Clean();
  EXPECT_TRUE(Exists(fresh));
  EXPECT_TRUE(Exists(thirteen));
  EXPECT_FALSE(Exists(fourteen));
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(future));
  // A cleanup without problems does not even create the log.
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(CleanAutoBackupsTest, LeavesEverythingElseUnderTheRootAlone) {
  // A fresh backup takes the place of the newest complete copy. Without it the old one would be
  // protected and stay, whatever its age.
  MakeBackup(0);
  std::string old = MakeBackup(30);
  const char* others[] = {"Documents", "autobackup_01-01-2020_12-01-00-AM", "AutoBackup_old",
                          "AutoBackup_13-45-2020_12-01-00-AM", "Backup_01-01-2020"};
  for (const char* name : others) dir_.Write(std::string("backups/") + name + "/keep", "x");
  dir_.Write("backups/AutoBackup_01-01-2020_12-01-00-AM.txt", "a file, not a folder");
  // A sibling of the root whose name runs on into a backup name is not under the root.
  dir_.Write("backupsAutoBackup_01-01-2020_12-01-00-AM/keep", "x");

  Clean();
  EXPECT_FALSE(Exists(old)) << "an undated name must not block the others";
  for (const char* name : others)
    EXPECT_TRUE(dir_.Exists(std::string("backups/") + name + "/keep"));
  EXPECT_TRUE(dir_.Exists("backups/AutoBackup_01-01-2020_12-01-00-AM.txt"));
  EXPECT_TRUE(dir_.Exists("backupsAutoBackup_01-01-2020_12-01-00-AM/keep"));
  // Only the two folders named like backups without a date are told of.
  EXPECT_EQ(ErrorReports(), 2) << ErrorLogText();
}

TEST_F(CleanAutoBackupsTest, UndatedBackupNamesAreReportedOncePerProgramStart) {
  MakeBackup(0);
  const std::vector<std::string> undated = {"AutoBackup_old", "AutoBackup_12-01-26_12-01-00-AM",
                                            "AutoBackup_02-30-2020_12-01-00-AM"};
  for (const std::string& name : undated) dir_.MakeFolder("backups/" + name);
  // It begins with the quote that closes the path, so a match needs the folder's full name and not
  // just the start of a longer one.
  const std::string text_of_each = "\": the name carries no date";

  Clean();
  Clean();  // the next night: nothing new to tell
  const std::string log = ErrorLogText();
  for (const std::string& name : undated) {
    EXPECT_EQ(Count(log, JoinPath(root_, name) + text_of_each), 1) << name << "\n" << log;
    EXPECT_TRUE(dir_.Exists("backups/" + name));
  }
  EXPECT_EQ(ErrorReports(), static_cast<int>(undated.size()));

  // The program started again tells them again, once.
  BackupEngine restarted(faulty_, clock_, program_);
  restarted.CleanAutoBackups(Plan());
  restarted.CleanAutoBackups(Plan());
  EXPECT_EQ(ErrorReports(), 2 * static_cast<int>(undated.size()));
}

TEST_F(CleanAutoBackupsTest, ReadsDatesMonthFirst) {
  // Twelve days old, month first; read day first it would be the twelfth of October.
  std::string recent = dir_.MakeFolder("backups/AutoBackup_12-10-2026_12-01-00-AM");
  dir_.Write("backups/AutoBackup_12-10-2026_12-01-00-AM/database.vrk", "x");
  // Twenty days old month first; day first it would be a date that does not exist.
  std::string old = dir_.MakeFolder("backups/AutoBackup_12-02-2026_12-01-00-AM");
  Clean();
  EXPECT_TRUE(Exists(recent));
  EXPECT_FALSE(Exists(old));
}

TEST_F(CleanAutoBackupsTest, RootsOfAnyShapeWork) {
  // The roots contain the underscore that also separates the parts of a backup name, or end in a
  // separator. Only the folder's own name may be read for the date, not the whole path.
  for (std::string root : {dir_ / "ends_with_", dir_ / "with_ underscores_and spaces",
                           JoinPath(dir_ / "trailing", "")}) {
    RealFileSystem().MakeFolderPath(root);
    // The cleanup takes its root from the box, so this has to be set before each Clean.
    host_.backup_box = root;
    std::string old = MakeBackup(20, true, root);
    std::string fresh = MakeBackup(1, true, root);
    Clean();
    EXPECT_FALSE(Exists(old)) << root;
    EXPECT_TRUE(Exists(fresh)) << root;
  }
  EXPECT_EQ(ErrorReports(), 0);
}

TEST_F(CleanAutoBackupsTest, WithAnEmptyBackupBoxCleansTheProgramsBackupsFolder) {
  // An empty box means the Backups folder beside the program, so the backups to be cleaned are
  // made there.
  host_.backup_box = "";
  std::string fallback = dir_.MakeFolder("program/Backups");
  MakeBackup(0, true, fallback);
  std::string old = MakeBackup(15, true, fallback);
  std::string in_stored_root = MakeBackup(15);
  Clean();
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(in_stored_root)) << "the cleanup never reads the root from settings.ini";
}

TEST_F(CleanAutoBackupsTest, NeverRemovesTheNewestCompleteCopy) {
  std::string oldest = MakeBackup(40);
  std::string last_good = MakeBackup(30);
  // This folder is newer than last_good but holds no copy, so it neither takes over the protection
  // nor gets any. The 30-day-old copy stays because it is the newest complete one, and the
  // 40-day-old one goes.
  std::string failed = MakeBackup(20, false);  // the copy failed that night
  Clean();
  EXPECT_FALSE(Exists(oldest));
  EXPECT_TRUE(Exists(last_good));
  EXPECT_FALSE(Exists(failed));

  // Once a newer good copy exists, the old one goes as usual.
  MakeBackup(0);
  Clean();
  EXPECT_FALSE(Exists(last_good));
}

TEST_F(CleanAutoBackupsTest, LinksAreRemovedAsLinksAndTheirTargetsKept) {
  MakeBackup(0);
  dir_.Write("outside/precious", "keep");
  std::string old = MakeBackup(20);
  if (!MakeLink(dir_ / "outside", JoinPath(old, "link"), true)) GTEST_SKIP() << kNoLinks;
  // This link itself has an expired backup name, while the one above lies inside an expired
  // folder. Both are removed as links, and the shared target must survive.
  std::string expired_link = JoinPath(root_, "AutoBackup_01-01-2020_12-01-00-AM");
  ASSERT_TRUE(MakeLink(dir_ / "outside", expired_link, true));
  // The name is one day old, so a link is subject to the same age limit as a folder.
  std::string fresh_link = JoinPath(root_, "AutoBackup_12-21-2026_12-01-00-AM");
  ASSERT_TRUE(MakeLink(dir_ / "outside", fresh_link, true));

  Clean();
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(expired_link));
  EXPECT_TRUE(Exists(fresh_link));
  EXPECT_EQ(ReadWhole(dir_ / "outside/precious"), "keep");
  EXPECT_EQ(ErrorReports(), 0);
}

TEST_F(CleanAutoBackupsTest, AMissingRootIsReportedOnce) {
  fs::remove(root_);
  EXPECT_TRUE(engine_.CleanAutoBackups(Plan()).empty()) << "a missing root kept nothing";
  EXPECT_EQ(ErrorReports(), 1);
  EXPECT_NE(ErrorLogText().find("Error Msg: List folder \"" + root_ + "\": "), std::string::npos)
      << ErrorLogText();
  EXPECT_NE(ErrorLogText().find("Form: FrmMain\r\nForm Title: VRK Auto Backup v1.0.0\r\n"),
            std::string::npos);
}

TEST_F(CleanAutoBackupsTest, AFolderThatCannotBeDeletedIsReportedAndTheOthersGo) {
  MakeBackup(0);
  // The stuck folder lies between the other two in age, so in date order from either end one
  // folder still comes after it.
  std::string a = MakeBackup(20);
  std::string b = MakeBackup(21);
  std::string c = MakeBackup(22);
  const std::string stuck = JoinPath(b, "database.vrk");
  faulty_.FailOnExact(FaultyFileSystem::Op::kRemoveFile, stuck, SystemError::kBusy);

  Clean();
  EXPECT_FALSE(Exists(a));
  EXPECT_TRUE(Exists(b));
  EXPECT_FALSE(Exists(c)) << "one stuck folder must not stop the retention of the others";
  EXPECT_EQ(ErrorReports(), 1);
  const std::string log = ErrorLogText();
  EXPECT_NE(log.find("Error #: " + std::to_string(SystemErrorNumber(SystemError::kBusy))),
            std::string::npos);
  // The report names the file that was stuck, not just the backup folder around it.
  EXPECT_NE(log.find(stuck + "\": " + MessageOf(SystemError::kBusy)), std::string::npos) << log;
}

TEST_F(CleanAutoBackupsTest, TheFolderOfTheLiveDatabaseIsNeverDeleted) {
  // A user who restored by pointing the program at an old backup works in it now.
  struct Case {
    const char* name;
    // Makes the expired folder the database lives in and returns the database folder setting.
    // Returns "" where this system cannot make the case, for the reason given.
    std::function<std::string(const std::string& expired)> point;
    const char* unavailable_because = nullptr;
  };
  // The live folder has to be recognised by what it is on disk, not by how its path is spelt. The
  // rows reach the same expired folder directly, from inside, through a detour, in other letters
  // and through a link to the file.
  const Case cases[] = {
      {"the database folder is an expired backup", [](const std::string& e) { return e; }},
      {"the database folder lies inside one",
       [&](const std::string& e) {
         fs::create_directories(JoinPath(e, "restored"));
         RealFileSystem().Append(JoinPath(JoinPath(e, "restored"), "database.vrk"), "live");
         return JoinPath(e, "restored");
       }},
      {"named through \"..\"",
       [&](const std::string& e) {
         // The path goes into "elsewhere" and back out, so it names the expired folder without
         // sharing its text. That folder must exist for the path to resolve, which is why the loop
         // creates it.
         return JoinPath(JoinPath(JoinPath(root_, "elsewhere"), ".."), BaseName(e));
       }},
      {"spelt in another case where names ignore it",
       [&](const std::string& e) {
         // A backslash as separator means Windows, where upper and lower case name the same
         // folder. Elsewhere the changed name would be a different folder, so the row is skipped.
         if (PathSeparator() != '\\') return std::string();
         std::string upper = BaseName(e);
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return JoinPath(root_, upper);
       },
       "file names here are case-sensitive"},
      {"database.vrk links to the copy inside one",
       [&](const std::string& e) {
         // The database folder lies outside the backup root, and only the file in it leads into
         // the expired backup. Comparing folders alone would miss this.
         std::string folder = dir_.MakeFolder("linked");
         fs::remove(JoinPath(folder, "database.vrk"));
         if (!MakeLink(JoinPath(e, "database.vrk"), JoinPath(folder, "database.vrk"), false))
           return std::string();
         return folder;
       },
       kNoLinks},
  };
  for (const Case& c : cases) {
    // Each row starts with an empty root and no log, so the count of one report below belongs to
    // that row alone.
    fs::remove_all(root_);
    fs::create_directories(JoinPath(root_, "elsewhere"));
    fs::remove_all(dir_ / "program/errorlog.txt");
    // With a newer copy present, the live folder can only survive because the database is in it,
    // not as the newest complete copy.
    MakeBackup(0);
    std::string live = MakeBackup(30);
    std::string other = MakeBackup(31);
    std::string database_folder = c.point(live);
    if (database_folder.empty()) {
      ASSERT_TRUE(c.unavailable_because) << c.name;
      std::cout << "skipped \"" << c.name << "\": " << c.unavailable_because << "\n";
      continue;
    }
    host_.database_box = database_folder;
    Clean();
    EXPECT_TRUE(Exists(JoinPath(live, "database.vrk"))) << c.name;
    EXPECT_FALSE(Exists(other)) << c.name << ": the others still go";
    EXPECT_EQ(ErrorReports(), 1) << c.name;
    EXPECT_NE(ErrorLogText().find("kept, it holds the database"), std::string::npos)
        << c.name << ": " << ErrorLogText();
  }
}

TEST_F(CleanAutoBackupsTest, AFolderItCannotLookIntoIsKeptAndNeverTheNewestCompleteCopy) {
  const std::string closed = MakeBackup(0);
  const std::string last_good = MakeBackup(20);
  const std::string older = MakeBackup(21);
  const std::string oldest = MakeBackup(25);
  // The folder itself can be listed, but asking what its database.vrk is fails. It can then be
  // neither counted as complete nor deleted, so the protection falls to the copy of 20 days, and
  // those of 21 and 25 days go.
  faulty_.FailOn(FaultyFileSystem::Op::kKind, JoinPath(closed, "database.vrk"),
                 SystemError::kAccessDenied);
  Clean();
  EXPECT_TRUE(Exists(closed));
  EXPECT_TRUE(Exists(last_good)) << "the newest copy it could look at is the newest complete";
  EXPECT_FALSE(Exists(older)) << "one folder it cannot look into must not stop the others";
  EXPECT_FALSE(Exists(oldest));
  EXPECT_EQ(ErrorReports(), 1) << ErrorLogText();
  EXPECT_NE(ErrorLogText().find(MessageOf(SystemError::kAccessDenied) + "; the folder \"" + closed +
                                "\" is kept"),
            std::string::npos)
      << ErrorLogText();
}

TEST_F(CleanAutoBackupsTest, AFolderWhoseIdentityCannotBeTakenIsKept) {
  MakeBackup(0);
  // Either the expired folder itself or a folder inside it.
  for (const std::string inside : {"", "sub"}) {
    fs::remove(dir_ / "program/errorlog.txt");
    const std::string unknown = MakeBackup(20);
    const std::string other = MakeBackup(21);
    fs::create_directories(JoinPath(unknown, "sub"));
    // The fault of the first round is removed, so the second round fails only at the subfolder.
    faulty_.Clear();
    faulty_.FailOnExact(FaultyFileSystem::Op::kIdentity,
                        inside.empty() ? unknown : JoinPath(unknown, inside), SystemError::kIo);
    Clean();
    // The file is checked rather than the folder, since a deletion that stopped halfway would
    // leave the folder but not the copy.
    EXPECT_TRUE(Exists(JoinPath(unknown, "database.vrk"))) << inside;
    EXPECT_FALSE(Exists(other)) << inside;
    EXPECT_EQ(ErrorReports(), 1) << inside << ": " << ErrorLogText();
    EXPECT_NE(ErrorLogText().find("Identify entry"), std::string::npos) << ErrorLogText();
  }
}

TEST_F(CleanAutoBackupsTest, HandlesMoreFoldersThanASixteenBitCount) {
  if (PathSeparator() == '\\')
    GTEST_SKIP() << "33,000 files take minutes under Wine; the same code runs this on Linux";
  // 33,000 folders exceed the largest signed 16-bit value of 32,767, so a counter of that size
  // would overflow before the listing ends. Their names lack the backup prefix, so they are
  // neither deleted nor reported.
  for (int i = 0; i < 33000; ++i) fs::create_directory(root_ + "/f" + std::to_string(i));
  MakeBackup(0);
  std::string old = MakeBackup(20);
  Clean();
  EXPECT_FALSE(Exists(old));
  EXPECT_EQ(ErrorReports(), 0);
}

// A folder put in a shared root by someone else: a name dated after the clock, or a folder of
// another user's, each with a copy and a digest that matches it. Neither stands for the newest
// complete copy, so the user's own last good copy survives its 14 days; a folder named within
// the minute of clock jitter still counts, and then the old copy goes as usual.
TEST_F(CleanAutoBackupsTest, APlantedFolderNeverTakesOverFromTheLastGoodCopy) {
  struct Case {
    const char* what;
    LocalTime named;  // the planted folder's name
    bool foreign;     // it belongs to another user
    bool keeps_last_good;
  };
  const Case cases[] = {
      {"dated in 2099", {2099, 1, 1, 0, 1, 0}, false, true},
      {"dated 61 seconds after now", SecondsLater(kNow, 61), false, true},
      {"another user's, dated yesterday", SecondsLater(kNow, -kSecondsPerDay), true, true},
      {"another user's, dated in 2099", {2099, 1, 1, 0, 1, 0}, true, true},
      {"the user's own, 60 seconds after now", SecondsLater(kNow, 60), false, false},
      {"the user's own, dated yesterday", SecondsLater(kNow, -kSecondsPerDay), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directory(root_);
    faulty_.Clear();
    const std::string last_good = MakeProvenBackup(20, "the user's only good copy");
    const std::string name = BackupFolderName(c.named, c.named);
    const std::string planted = dir_.MakeFolder("backups/" + name);
    dir_.Write("backups/" + name + "/database.vrk", "someone else's file");
    dir_.Write("backups/" + name + "/" + kDigestFileName,
               DigestFileText(Sha256Of("someone else's file")));
    if (c.foreign) faulty_.OwnedByAnotherUser(name);
    Clean();
    EXPECT_EQ(Exists(last_good), c.keeps_last_good);
    EXPECT_TRUE(Exists(planted));
  }
}

// The copy inside a folder of the user's counts too: another user's file put in it is no copy.
TEST_F(CleanAutoBackupsTest, AFolderWhoseCopyIsAnotherUsersIsNoCompleteCopy) {
  const std::string last_good = MakeProvenBackup(20, "the user's only good copy");
  const std::string newer = MakeProvenBackup(15, "another user's file");
  faulty_.OwnedByAnotherUser(JoinPath(newer, kDatabaseFileName));
  Clean();
  EXPECT_TRUE(Exists(last_good));
  EXPECT_FALSE(Exists(newer));  // expired, and never the survivor
}

TEST_F(CleanAutoBackupsTest, AnEntrySwappedWhileTheCleanupRunsNeverLeadsItOutOfTheRoot) {
  // Another user who may write to the root swaps an entry of an expired folder for a link, or
  // brings the live database's folder into it, at the moment the cleanup gets there.
  struct Case {
    const char* name;
    bool swap_the_expired_folder;  // else its subfolder "sub", at the first deletion inside
    bool to_the_database_folder;   // else to a folder of the user's outside the root
    bool moved_in = false;         // the folder itself moved in, not a link to it
  };
  const Case cases[] = {
      {"a subfolder becomes a link to a folder elsewhere", false, false},
      {"a subfolder becomes a link to the database's folder", false, true},
      {"the expired folder becomes a link to a folder elsewhere", true, false},
      {"the expired folder becomes a link to the database's folder", true, true},
      {"the database's folder itself comes to be inside", false, true, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::remove_all(dir_ / "victim");
    fs::remove_all(dir_ / "moved-away");
    fs::create_directories(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    dir_.Write("data/database.vrk", kDatabase);
    MakeBackup(0);
    const std::string expired = MakeBackup(20);
    for (int i = 0; i < 50; ++i)
      dir_.Write(BaseName(root_) + "/" + BaseName(expired) + "/f" + std::to_string(i), "x");
    fs::create_directories(JoinPath(expired, "sub"));
    for (int i = 0; i < 51; ++i) dir_.Write("victim/v" + std::to_string(i), "keep");
    dir_.Write("victim/nested/v", "keep");
    const std::string target = c.to_the_database_folder ? database_folder_ : dir_ / "victim";
    const std::string swapped = c.swap_the_expired_folder ? expired : JoinPath(expired, "sub");
    bool done = false;
    bool links = true;
    faulty_.BeforeEachCall([&](FaultyFileSystem::Op op, const std::string& path) {
      const bool now = c.swap_the_expired_folder
                           ? op == FaultyFileSystem::Op::kMakeDeletable &&
                                 path.find(BaseName(expired)) != std::string::npos
                           : op == FaultyFileSystem::Op::kRemoveFile &&
                                 path.rfind(expired + PathSeparator(), 0) == 0;
      if (!now || done) return;
      done = true;
      fs::rename(swapped, dir_ / "moved-away");
      if (c.moved_in)
        fs::rename(target, swapped);
      else
        links = MakeLink(target, swapped, true);
    });
    const std::vector<Failure> told = engine_.CleanAutoBackups(Plan());
    faulty_.BeforeEachCall(nullptr);
    if (!links) {
      std::cout << "skipped \"" << c.name << "\": " << kNoLinks << "\n";
      continue;
    }
    if (c.moved_in) fs::rename(JoinPath(expired, "sub"), target);
    ASSERT_TRUE(done) << c.name;

    EXPECT_EQ(ReadWhole(JoinPath(database_folder_, "database.vrk")), kDatabase) << c.name;
    int kept = 0;
    for (int i = 0; i < 51; ++i)
      kept += ReadWhole(dir_ / ("victim/v" + std::to_string(i))) == "keep";
    EXPECT_EQ(kept, 51) << c.name;
    EXPECT_EQ(ReadWhole(dir_ / "victim/nested/v"), "keep") << c.name;
    if (c.moved_in) {
      // Refused, and told: nothing is deleted in it, and the expired folder stays for now. It is
      // known for the live one (POSIX), or already for another folder than the one listed under
      // that name (Windows, by its file id).
      EXPECT_TRUE(Exists(expired)) << c.name;
      EXPECT_EQ(ErrorReports(), 1) << c.name << ": " << ErrorLogText();
      ASSERT_EQ(told.size(), 1u) << c.name << ": the run is told of the refusal too";
      EXPECT_NE(told[0].description.find(JoinPath(expired, "sub")), std::string::npos)
          << told[0].description;
      EXPECT_NE(ErrorLogText().find("\"" + JoinPath(expired, "sub") + "\""), std::string::npos)
          << c.name << ": " << ErrorLogText();
      if (PathSeparator() == '/') {
        EXPECT_NE(ErrorLogText().find("kept, it is the folder of the database"), std::string::npos)
            << c.name << ": " << ErrorLogText();
      }
    } else {
      // The link went as a link, and the expired folder with it.
      EXPECT_FALSE(Exists(expired)) << c.name;
      EXPECT_EQ(ErrorReports(), 0) << c.name << ": " << ErrorLogText();
      EXPECT_TRUE(told.empty()) << c.name;
    }
  }
}

// A program killed in the middle of WriteFileAtomically leaves "<name>.<pid>-<16 hex>.tmp"
// beside the file it wrote. The cleanup takes such a file away once it is old enough to be no
// write in progress, in the backup folders no run holds and beside the settings file: nothing
// else of that folder, nothing named otherwise, and no link.
TEST_F(CleanAutoBackupsTest, AKilledWritesTemporaryFilesGoOnceOldAndOnlyThey) {
  const std::string young = MakeProvenBackup(1, "young");
  const std::string held = MakeProvenBackup(2, "held");
  const std::string victim = dir_.Write("victim/file", "the user's own");
  const std::chrono::seconds old = std::chrono::hours(1);
  // A name, whether it is to go.
  std::vector<std::pair<std::string, bool>> entries;
  auto leftover = [&](const std::string& folder, const std::string& base, bool aged) {
    const std::string path = JoinPath(folder, TemporaryName(base, kTemporarySuffix));
    std::ofstream(fs::path(path), std::ios::binary) << "half of it";
    if (aged) SetWrittenAgo(path, old);
    return path;
  };
  for (const char* base : {kDigestFileName, kDamagedMarkerName, kReadAgainMarkerName,
                           kCheckedMarkerName, kInUseMarkerName})
    entries.emplace_back(leftover(young, base, true), true);
  entries.emplace_back(leftover(program_, kSettingsFileName, true), true);
  // A write in progress in another copy of the program.
  entries.emplace_back(leftover(young, kDigestFileName, false), false);
  entries.emplace_back(leftover(program_, kSettingsFileName, false), false);
  // Names of the program's own that are no temporary file of its writes, and a user's file.
  for (const std::string& name :
       {std::string(kDatabaseFileName) + "." + "4711-0123456789abcdef.tmp.bak",
        std::string("notes.txt.4711-0123456789abcdef.tmp"), std::string("settings.ini.tmp")}) {
    const std::string path = JoinPath(name.rfind("settings", 0) == 0 ? program_ : young, name);
    std::ofstream(fs::path(path), std::ios::binary) << "keep";
    SetWrittenAgo(path, old);
    entries.emplace_back(path, false);
  }
  // In a folder another run holds, where its own writes are going on.
  entries.emplace_back(leftover(held, kDigestFileName, true), false);
  // A folder and a link named as leftovers.
  const std::string named_folder =
      JoinPath(young, TemporaryName(kDigestFileName, kTemporarySuffix));
  fs::create_directory(named_folder);
  SetWrittenAgo(named_folder, old);
  entries.emplace_back(named_folder, false);
  const std::string link = JoinPath(program_, TemporaryName(kSettingsFileName, kTemporarySuffix));
  const bool links = MakeLink(victim, link, false);
  if (links) entries.emplace_back(link, false);

  const std::unique_ptr<OpenedFolder> other_run = RealFileSystem().OpenFolder(held);
  ASSERT_TRUE(other_run->Hold(false));
  const std::vector<Failure> told = engine_.CleanAutoBackups(Plan());
  EXPECT_TRUE(told.empty()) << told.front().reason;
  for (const auto& [path, goes] : entries)
    EXPECT_EQ(RealFileSystem().Kind(path) == EntryKind::kMissing, goes) << path;
  EXPECT_EQ(ReadWhole(victim), "the user's own");
  for (const std::string& copy : {young, held})
    EXPECT_EQ(RealFileSystem().Kind(JoinPath(copy, kDatabaseFileName)), EntryKind::kFile);
  if (!links) std::cout << "link case skipped: " << kNoLinks << "\n";
}
