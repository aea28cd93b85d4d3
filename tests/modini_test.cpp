#include <gtest/gtest.h>

#include "faulty_file_system.h"
#include "files/modini.h"
#include "platform/text_encoding.h"
#include "profile_cases.h"
#include "temp_dir.h"

TEST(ModiniTest, ReadsFilesThatWindowsProfileFunctionsRead) {
  TempDir dir;
  for (const profile_cases::Case& c : profile_cases::Cases()) {
    std::string file = dir.Write("settings.ini", c.bytes);
    std::string expected = c.in_code_page ? CodePageToUtf8(c.expected) : c.expected;
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), expected) << c.name;
    // Only a file that holds no text counts as unreadable.
    EXPECT_EQ(IniFileProblem(file).has_value(), c.difference == profile_cases::Difference::kNotText)
        << c.name;
  }
}

TEST(ModiniTest, ReadsLongValuesInFull) {
  TempDir dir;
  std::string value = "/" + std::string(299, 'v');
  std::string file = dir.Write("settings.ini", "[main]\r\nbackuplocation=" + value + "\r\n");
  EXPECT_EQ(ReadIniValue("main", "backuplocation", file), value);
}

TEST(ModiniTest, MissingFileReadsEmptyAndIsNotCreated) {
  TempDir dir;
  EXPECT_EQ(ReadIniValue("main", "backuplocation", dir / "settings.ini"), "");
  EXPECT_FALSE(dir.Exists("settings.ini"));
  dir.MakeFolder("folder.ini");
  EXPECT_EQ(ReadIniValue("main", "backuplocation", dir / "folder.ini"), "");
}

TEST(ModiniTest, WritingCreatesTheFileAndSection) {
  TempDir dir;
  EXPECT_EQ(WriteIniValue("main", "backuplocation", "/srv/backups", dir / "settings.ini"),
            std::nullopt);
  EXPECT_EQ(ReadWhole(dir / "settings.ini"), "[main]\r\nbackuplocation=/srv/backups\r\n");
  EXPECT_EQ(WriteIniValue("main", "databaselocation", "/srv/data", dir / "settings.ini"),
            std::nullopt);
  EXPECT_EQ(ReadWhole(dir / "settings.ini"),
            "[main]\r\nbackuplocation=/srv/backups\r\ndatabaselocation=/srv/data\r\n");
}

TEST(ModiniTest, WritingOneKeyKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"replaces in place",
       "; kept\r\n[Main]\r\nBackupLocation = old\r\ndatabaselocation=d\r\n[other]\r\nx=1\r\n",
       "; kept\r\n[Main]\r\nbackuplocation=new\r\ndatabaselocation=d\r\n[other]\r\nx=1\r\n"},
      {"adds to the section before a blank line",
       "[main]\r\ndatabaselocation=d\r\n\r\n[other]\r\nx=1\r\n",
       "[main]\r\ndatabaselocation=d\r\nbackuplocation=new\r\n\r\n[other]\r\nx=1\r\n"},
      {"keeps LF line ends", "[main]\ndatabaselocation=d\n",
       "[main]\ndatabaselocation=d\nbackuplocation=new\n"},
      {"file without a final line end", "[main]\ndatabaselocation=d",
       "[main]\ndatabaselocation=d\nbackuplocation=new\n"},
      {"appends a missing section", "[other]\r\nx=1",
       "[other]\r\nx=1\r\n[main]\r\nbackuplocation=new\r\n"},
      {"replaces only the first duplicate", "[main]\nbackuplocation=a\nbackuplocation=b\n",
       "[main]\nbackuplocation=new\nbackuplocation=b\n"},
      {"replaces a key without =", "[main]\r\nbackuplocation\r\n",
       "[main]\r\nbackuplocation=new\r\n"},
      {"keeps CR-only line ends", "[main]\rdatabaselocation=d\r",
       "[main]\rdatabaselocation=d\rbackuplocation=new\r"},
      {"adds to a CR-only file without a final line end", "[other]\rx=1",
       "[other]\rx=1\r[main]\rbackuplocation=new\r"},
      {"keeps UTF-16 LE", profile_cases::Utf16("[main]\r\nbackuplocation=old\r\n", false),
       profile_cases::Utf16("[main]\r\nbackuplocation=new\r\n", false)},
      {"keeps UTF-16 BE", profile_cases::Utf16("[main]\r\nx=1\r\n", true),
       profile_cases::Utf16("[main]\r\nx=1\r\nbackuplocation=new\r\n", true)},
      {"keeps a UTF-8 byte order mark", "\xEF\xBB\xBF[main]\r\nbackuplocation=old\r\n",
       "\xEF\xBB\xBF[main]\r\nbackuplocation=new\r\n"},
      {"keeps the DOS end-of-file mark at the end", "[other]\r\nx=1\r\n\x1A",
       "[other]\r\nx=1\r\n[main]\r\nbackuplocation=new\r\n\x1A"},
      {"drops NUL padding", "[main]\r\nbackuplocation=old\r\n" + std::string(100, '\0'),
       "[main]\r\nbackuplocation=new\r\n"},
      {"replaces a key without = that ends the file", "[main]\r\nbackuplocation",
       "[main]\r\nbackuplocation=new"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string file = dir.Write("settings.ini", c.before);
    EXPECT_EQ(WriteIniValue("main", "backuplocation", "new", file), std::nullopt) << c.name;
    EXPECT_EQ(ReadWhole(file), c.after) << c.name;
  }
}

TEST(ModiniTest, ValuesReadBackAsWritten) {
  TempDir dir;
  for (std::string value : {" leading", "trailing ", "\"quoted\"", "'x'", "a;b=c", "/"}) {
    ASSERT_EQ(WriteIniValue("main", "backuplocation", value, dir / "settings.ini"), std::nullopt);
    EXPECT_EQ(ReadIniValue("main", "backuplocation", dir / "settings.ini"), value);
  }
}

TEST(ModiniTest, RefusesValuesThatWouldBreakTheLine) {
  TempDir dir;
  std::string file = dir.Write("settings.ini", "[main]\r\nbackuplocation=old\r\n");
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", "x\r\n[main]\r\ndatabaselocation=/", file));
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", std::string("a\0b", 3), file));
  EXPECT_EQ(ReadWhole(file), "[main]\r\nbackuplocation=old\r\n");
}

TEST(ModiniTest, WriteFailuresAreReturnedAndLeaveTheFile) {
  TempDir dir;
  std::string file = dir.Write("settings.ini", "[main]\r\nbackuplocation=old\r\n");
  FaultyFileSystem faulty(RealFileSystem());
  faulty.FailOn(FaultyFileSystem::Op::kWriteFileAtomically, "settings.ini", SystemError::kNoSpace);
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", "new", file, faulty));
  EXPECT_EQ(ReadWhole(file), "[main]\r\nbackuplocation=old\r\n");

  faulty.FailOn(FaultyFileSystem::Op::kReadFile, "settings.ini", SystemError::kIo);
  EXPECT_EQ(ReadIniValue("main", "backuplocation", file, faulty), "");
  // A file that cannot be read is not overwritten with a file holding one key.
  EXPECT_TRUE(WriteIniValue("main", "databaselocation", "d", file, faulty));
  EXPECT_EQ(ReadWhole(file), "[main]\r\nbackuplocation=old\r\n");
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", "x", dir / "missing/settings.ini"));
}
