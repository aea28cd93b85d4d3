#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/backup_folder_name.h"
#include "backup/copy_digest.h"
#include "fake_clock.h"
#include "faulty_file_system.h"
#include "files/modini.h"
#include "files/settings.h"
#include "platform/path.h"
#include "tampering_file_system.h"
#include "temp_dir.h"

// The names of the entries in folder, sorted.
inline std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Stands in for the window that asks for runs: the two boxes and its caption.
struct FakeHost {
  std::string backup_box;
  std::string database_box;
  FormIdentity form{"FrmMain", "VRK Auto Backup v1.0.0"};
};

// A program folder with a settings file, a database folder and a backup root, all inside one
// temporary folder, a clock stopped at a fixed time and a file system that can be made to fail.
class FolderTest : public ::testing::Test {
 protected:
  FolderTest() : clock_(kNow), faulty_(RealFileSystem()) {
    program_ = dir_.MakeFolder("program");
    root_ = dir_.MakeFolder("backups");
    database_folder_ = dir_.MakeFolder("data");
    dir_.Write("data/database.vrk", kDatabase);
    dir_.Write("program/settings.ini", SettingsText(root_, database_folder_));
  }

  static constexpr LocalTime kNow{2026, 12, 22, 0, 1, 5};
  inline static const std::string kDatabase = std::string("VRK\0database\xff contents", 22);

  // A backup folder made days_ago days before kNow at 12:01:00 AM, holding a copy.
  std::string MakeBackup(int days_ago, bool with_copy = true, const std::string& root = "") {
    LocalDays day = DaysFromCivil(kNow.year, kNow.month, kNow.day) - days_ago;
    LocalTime date = CivilFromDays(day);
    date.minute = 1;
    std::string folder = JoinPath(root.empty() ? root_ : root, BackupFolderName(date, date));
    RealFileSystem().MakeFolderPath(folder);
    if (with_copy) RealFileSystem().WriteFileAtomically(JoinPath(folder, "database.vrk"), "old");
    return folder;
  }

  // A backup folder as this version makes it, days_ago days before kNow: a copy of content
  // and its digest beside it.
  std::string MakeProvenBackup(int days_ago, const std::string& content) {
    std::string folder = MakeBackup(days_ago, false);
    RealFileSystem().WriteFileAtomically(JoinPath(folder, kDatabaseFileName), content);
    RealFileSystem().WriteFileAtomically(JoinPath(folder, kDigestFileName),
                                         DigestFileText(Sha256Of(content)));
    return folder;
  }

  void SaveSetting(Settings::Key key, const std::string& value) {
    ASSERT_TRUE(Settings(RealFileSystem(), dir_ / "program").Write(key, value).empty());
  }
  std::string StoredSetting(Settings::Key key) {
    return Settings(RealFileSystem(), dir_ / "program").Read(key);
  }

  bool Exists(const std::string& path) {
    return RealFileSystem().Kind(path) != EntryKind::kMissing;
  }
  std::string ErrorLogText() { return ReadWhole(dir_ / "program/errorlog.txt"); }
  int ErrorReports() { return Count(ErrorLogText(), "Error Msg: "); }
  int FailureLines() { return Count(ErrorLogText(), "Auto Backup Failed!"); }
  static int Count(const std::string& text, const std::string& what) {
    if (text == "<missing>") return 0;
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TempDir dir_;
  FakeClock clock_;
  FaultyFileSystem faulty_;
  std::string program_;
  std::string root_;
  std::string database_folder_;
};

// The folders above and an engine working on them, started by a scripted window.
class EngineTest : public FolderTest {
 protected:
  EngineTest() : engine_(faulty_, clock_, program_) {
    host_.backup_box = root_;
    host_.database_box = database_folder_;
  }

  // A run's plan as the window makes it: the boxes, and the volume the settings file keeps.
  RunPlan Plan() {
    return {host_.backup_box, host_.database_box, StoredSetting(Settings::Key::kBackupVolume),
            host_.form};
  }
  RunOutcome Run(const RunProgress& progress = nullptr) {
    return engine_.AutoBackup(Plan(), progress);
  }
  void Clean() { engine_.CleanAutoBackups(Plan()); }

  FakeHost host_;
  BackupEngine engine_;
};

// The plan of a run that a window showing host's boxes asks for.
inline RunPlan PlanOf(const FakeHost& host, const std::string& backup_volume = "") {
  return {host.backup_box, host.database_box, backup_volume, host.form};
}
