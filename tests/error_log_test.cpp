#include <gtest/gtest.h>

#include "faulty_file_system.h"
#include "files/error_log.h"
#include "temp_dir.h"

namespace {

const FormIdentity kForm{"FrmMain", "VRK Auto Backup v1.0.0"};

}  // namespace

TEST(ErrorLogTest, ReportHasSixLinesInTheirOrder) {
  LocalTime now{2024, 7, 15, 0, 1, 2};
  std::string report =
      ErrorReport(Failure("Delete file", 13, "Delete file \"/b/x\": denied"), kForm, now);
  EXPECT_EQ(report, "Date & Time: " + RegionalDate(now) + " " + RegionalTime(now) + "\r\n" +
                        "Form: FrmMain\r\n"
                        "Form Title: VRK Auto Backup v1.0.0\r\n"
                        "Error Source: Delete file\r\n"
                        "Error #: 13\r\n"
                        "Error Msg: Delete file \"/b/x\": denied\r\n");
}

TEST(ErrorLogTest, EntriesAreAppendedWithCrLf) {
  TempDir dir;
  ErrorLog log(RealFileSystem(), dir.path());
  EXPECT_EQ(log.path(), dir / "errorlog.txt");
  log.AddToErrorLogs("Auto Backup Failed! - one");
  EXPECT_EQ(ReadWhole(dir / "errorlog.txt"), "Auto Backup Failed! - one\r\n");

  std::string report = ErrorReport(Failure("s", 1, "m"), kForm, LocalTime{});
  log.AddToErrorLogs(report);
  log.AddToErrorLogs(report);
  // A failure line runs straight into the report; two reports are one empty line apart.
  EXPECT_EQ(ReadWhole(dir / "errorlog.txt"),
            "Auto Backup Failed! - one\r\n" + report + "\r\n" + report + "\r\n");
}

TEST(ErrorLogTest, ALogThatCannotBeWrittenChangesNothing) {
  TempDir dir;
  ErrorLog missing_folder(RealFileSystem(), dir / "missing");
  missing_folder.AddToErrorLogs("lost");
  EXPECT_FALSE(dir.Exists("missing"));
  EXPECT_TRUE(missing_folder.LastEntryLost());

  FaultyFileSystem faulty(RealFileSystem());
  faulty.FailOn(FaultyFileSystem::Op::kAppend, "", SystemError::kReadOnly);
  ErrorLog read_only(faulty, dir.path());
  EXPECT_FALSE(read_only.LastEntryLost()) << "before any entry";
  read_only.AddToErrorLogs("lost");
  EXPECT_FALSE(dir.Exists("errorlog.txt"));
  EXPECT_TRUE(read_only.LastEntryLost());
}

TEST(ErrorLogTest, TheLatestEntrySaysWhetherTheLogCanBeWritten) {
  TempDir dir;
  FaultyFileSystem faulty(RealFileSystem());
  ErrorLog log(faulty, dir.path());
  for (bool writable : {true, false, false, true, false}) {
    faulty.Clear();
    if (!writable) faulty.FailOn(FaultyFileSystem::Op::kAppend, "", SystemError::kAccessDenied);
    log.AddToErrorLogs("entry");
    EXPECT_EQ(log.LastEntryLost(), !writable);
  }
  EXPECT_EQ(ReadWhole(dir / "errorlog.txt"), "entry\r\nentry\r\n");
}
