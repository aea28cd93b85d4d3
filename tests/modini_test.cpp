#include <gtest/gtest.h>

#include "faulty_file_system.h"
#include "files/modini.h"
#include "temp_dir.h"

TEST(ModiniTest, ReadsFilesThatWindowsProfileFunctionsWrote) {
  struct Case {
    const char* name;
    std::string content;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "[main]\r\nbackuplocation=E:\\Backups\r\n", "E:\\Backups"},
      {"names ignore case", "[MAIN]\r\nBackupLocation=x\r\n", "x"},
      {"spaces around names and value", "  [ main ]  \r\n  backuplocation  =  x y  \r\n", "x y"},
      {"double quotes", "[main]\nbackuplocation=\" x \"\n", " x "},
      {"single quotes", "[main]\nbackuplocation='x'\n", "x"},
      {"unmatched quote kept", "[main]\nbackuplocation=\"x\n", "\"x"},
      {"LF line ends", "[main]\nother=1\nbackuplocation=x\n", "x"},
      {"no final line end", "[main]\nbackuplocation=x", "x"},
      {"equals sign in value", "[main]\nbackuplocation=a=b\n", "a=b"},
      {"comment line", "[main]\n;backuplocation=old\nbackuplocation=x\n", "x"},
      {"first duplicate key", "[main]\nbackuplocation=first\nbackuplocation=second\n", "first"},
      {"first duplicate section", "[main]\nbackuplocation=first\n[main]\nbackuplocation=second\n",
       "first"},
      {"byte order mark", "\xEF\xBB\xBF[main]\r\nbackuplocation=x\r\n", "x"},
      {"key of another section", "[other]\nbackuplocation=x\n[main]\n", ""},
      {"missing section", "[other]\nkey=1\n", ""},
      {"missing key", "[main]\ndatabaselocation=x\n", ""},
      {"empty value", "[main]\nbackuplocation=\n", ""},
      {"empty file", "", ""},
      {"binary junk", std::string("\x01\xff\x00[main\n=\n\x00", 10), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindIniValue(c.content, "main", "backuplocation"), c.expected) << c.name;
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
