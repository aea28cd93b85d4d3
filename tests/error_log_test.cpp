/*
 * Checks how a failure becomes report text and how entries reach errorlog.txt. ErrorReport builds
 * the lines, AddToErrorLogs appends them with a closing CRLF, and LastEntryLost tells afterwards
 * whether that append failed, since the caller gets no exception. FaultyFileSystem refuses appends
 * on demand. Expected text outside ASCII is worked out with Utf8ToCodePage at run time, so it
 * follows the code page of the machine running the tests.
 */
#include <gtest/gtest.h>

#include "faulty_file_system.h"
#include "files/error_log.h"
#include "platform/text_encoding.h"
#include "temp_dir.h"

namespace {

const FormIdentity kForm{"FrmMain", "VRK Auto Backup v1.0.0"};

}  // namespace

TEST(ErrorLogTest, ReportHasSixLinesInTheirOrder) {
  LocalTime now{2024, 7, 15, 0, 1, 2};
  std::string report =
      ErrorReport(Failure("Delete file", 13, "Delete file \"/b/x\": denied"), kForm, now);
  // The first line is built with the same regional functions, so the test holds whatever form they
  // give; the other five lines are fixed text.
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
  // The report ends in CRLF and the log adds its own, which makes the empty line. The failure line
  // before it has just the one CRLF.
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
  // The order covers a loss after a success, a repeated loss and a recovery, so a flag that stays
  // set once an entry is lost would fail here. Two passes are writable, hence two entries in the
  // file.
  for (bool writable : {true, false, false, true, false}) {
    faulty.Clear();
    if (!writable) faulty.FailOn(FaultyFileSystem::Op::kAppend, "", SystemError::kAccessDenied);
    log.AddToErrorLogs("entry");
    EXPECT_EQ(log.LastEntryLost(), !writable);
  }
  EXPECT_EQ(ReadWhole(dir / "errorlog.txt"), "entry\r\nentry\r\n");
}

namespace {

// A character as a log in the system's code page holds it: its bytes there, or its escape.
std::string InCodePage(const std::string& utf8, const std::string& escape) {
  return Utf8ToCodePage(utf8).value_or(escape);
}

const std::string kE = "\xC3\xA9";              // é, in most Western code pages
const std::string kZhe = "\xD0\x96";            // Ж, in the Cyrillic ones
const std::string kSmile = "\xF0\x9F\x98\x80";  // in no single-byte code page
const std::string kBom = "\xEF\xBB\xBF";

}  // namespace

// One log, one encoding: whatever the entries hold, the file reads as one text.
TEST(ErrorLogTest, EntriesKeepTheEncodingOfTheLog) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string expected;  // the whole file after the three entries
  };
  const std::string entries[] = {"Caf" + kE, "C:\\" + kZhe, kSmile + " end"};
  // On a Western code page, for example, é becomes one byte while Ж and the smile are written as
  // escapes.
  const std::string in_code_page = "Caf" + InCodePage(kE, "<U+00E9>") + "\r\nC:\\" +
                                   InCodePage(kZhe, "<U+0416>") + "\r\n" +
                                   InCodePage(kSmile, "<U+1F600>") + " end\r\n";
  const std::string in_utf8 = entries[0] + "\r\n" + entries[1] + "\r\n" + entries[2] + "\r\n";
  // Where the code page has no é, the plain e makes this one more ASCII log, and the same result
  // is expected.
  const std::string code_page_log = "Save To:" + InCodePage(kE, "e") + "\r\n";
  // Only content that shows UTF-8 switches the entries to it: the byte order mark alone, with
  // ASCII after it, or a character such as Ж without the mark. A missing, empty or ASCII log gets
  // the code page.
  const Case cases[] = {
      {"a new log is in the code page", std::nullopt, in_code_page},
      {"an empty log", std::string(), in_code_page},
      {"an ASCII log", std::string("Auto Backup Failed!\r\n"),
       "Auto Backup Failed!\r\n" + in_code_page},
      {"a log in the code page", code_page_log, code_page_log + in_code_page},
      {"a UTF-8 log with a byte order mark", kBom + "Save To:C:\\\r\n",
       kBom + "Save To:C:\\\r\n" + in_utf8},
      {"a UTF-8 log without one", "Save To:C:\\" + kZhe + "\r\n",
       "Save To:C:\\" + kZhe + "\r\n" + in_utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // With nullopt no file is made, so the log must create it; the empty string makes a file of
    // zero bytes, which is a case of its own.
    if (c.existing) dir.Write("errorlog.txt", *c.existing);
    ErrorLog log(RealFileSystem(), dir.path());
    for (const std::string& entry : entries) log.AddToErrorLogs(entry);
    EXPECT_EQ(ReadWhole(dir / "errorlog.txt"), c.expected);
  }
}

TEST(ErrorLogTest, EscapesOnlyWhatTheCodePageCannotHold) {
  struct Case {
    std::string utf8;
    std::string expected;
  };
  // Each character is escaped by itself, so two Ж give two escapes, and the text around an escape
  // stays as it was.
  const Case cases[] = {
      {"", ""},
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {std::string("x").append(kE).append("y"),
       std::string("x").append(InCodePage(kE, "<U+00E9>")).append("y")},
      {kZhe + kZhe, InCodePage(kZhe, "<U+0416>") + InCodePage(kZhe, "<U+0416>")},
      {kSmile, InCodePage(kSmile, "<U+1F600>")},
      {"\xE2\x82\xAC", InCodePage("\xE2\x82\xAC", "<U+20AC>")},  // the euro sign
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCodePageOrEscapes(c.utf8), c.expected) << c.utf8;
  // A byte that starts no character.
  EXPECT_EQ(Utf8ToCodePageOrEscapes("a\xFF"), Utf8ToCodePage("a\xFF").value_or("a<U+FFFD>"));
}
