/*
 * Checks how single values are read from and written to INI files, comparing whole files byte by
 * byte, so that a write which disturbs another line, the encoding or the line ends is caught.
 * ReadIniValue answers with UTF-8 text and gives an empty string when there is nothing to read,
 * IniFileProblem tells whether the file counts as text, and WriteIniValue returns a failure or
 * nullopt. The three must agree: a file that is refused as no text reads as empty and is not
 * written to. Inputs come from tables here, from shared profile cases and from a folder of fuzzer
 * inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "faulty_file_system.h"
#include "files/modini.h"
#include "fuzz/settings_invariants.h"
#include "platform/text_encoding.h"
#include "profile_cases.h"
#include "temp_dir.h"

TEST(ModiniTest, ReadsFilesThatWindowsProfileFunctionsRead) {
  TempDir dir;
  for (const profile_cases::Case& c : profile_cases::Cases()) {
    std::string file = dir.Write("settings.ini", c.bytes);
    // Some cases expect bytes in the system's code page. They are converted here because the
    // reader returns UTF-8 for these files too.
    std::string expected = c.in_code_page ? CodePageToUtf8(c.expected) : c.expected;
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), expected) << c.name;
    // Only a file that holds no text counts as unreadable.
    EXPECT_EQ(IniFileProblem(file).has_value(), c.difference == profile_cases::Difference::kNotText)
        << c.name;
  }
}

TEST(ModiniTest, ReadsLongValuesInFull) {
  TempDir dir;
  // Longer than any folder path too: the value is read as it stands, so that the window shows
  // it and the run that cannot use it says why.
  for (size_t length : {300, 32767, 32768, 40000}) {
    std::string value(length, 'v');
    // Replaces the first character instead of adding one, so the value keeps exactly the length
    // under test.
    value.front() = '/';
    std::string file = dir.Write("settings.ini", "[main]\r\nbackuplocation=" + value + "\r\n");
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), value) << length;
    EXPECT_EQ(IniFileProblem(file), std::nullopt) << length;
  }
}

// Reading has no side effect on disk. A missing file and a folder in the file's place both give an
// empty string, so a caller cannot tell them from an empty value by the result alone.
TEST(ModiniTest, MissingFileReadsEmptyAndIsNotCreated) {
  TempDir dir;
  EXPECT_EQ(ReadIniValue("main", "backuplocation", dir / "settings.ini"), "");
  EXPECT_FALSE(dir.Exists("settings.ini"));
  dir.MakeFolder("folder.ini");
  EXPECT_EQ(ReadIniValue("main", "backuplocation", dir / "folder.ini"), "");
}

TEST(ModiniTest, WritingCreatesTheFileAndSection) {
  TempDir dir;
  // The first write has no line ends to follow and uses CR LF. The second finds the [main] section
  // and adds its key there instead of opening another section of that name.
  EXPECT_EQ(WriteIniValue("main", "backuplocation", "/srv/backups", dir / "settings.ini"),
            std::nullopt);
  EXPECT_EQ(ReadWhole(dir / "settings.ini"), "[main]\r\nbackuplocation=/srv/backups\r\n");
  EXPECT_EQ(WriteIniValue("main", "databaselocation", "/srv/data", dir / "settings.ini"),
            std::nullopt);
  EXPECT_EQ(ReadWhole(dir / "settings.ini"),
            "[main]\r\nbackuplocation=/srv/backups\r\ndatabaselocation=/srv/data\r\n");
}

// The rule for edits is that only the value changes, or one line is added, with a section line if
// that is missing. Anything else in the file must come out byte for byte, even where it is
// malformed.
TEST(ModiniTest, WritingOneKeyKeepsEveryOtherLine) {
  using profile_cases::Text;
  // UTF-16 LE code units without the byte order mark.
  auto units = [](const std::string& text) { return profile_cases::Utf16(text, false).substr(2); };
  // The contents are std::string because several hold NUL bytes, at which a C string would end.
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // An added line takes the file's own line end, be it CR LF, LF or CR, and an unfinished last
  // line is ended first: "databaselocation=d" becomes "databaselocation=d\nbackuplocation=new\n".
  // A value replaced on an unfinished last line gets no line end, as nothing follows it. New lines
  // go before trailing NULs or the end-of-file mark. In UTF-16 LE, the odd last byte "y" gets a
  // zero byte and stays the letter y; without it, everything added would be shifted by one byte.
  const Case cases[] = {
      {"replaces in place, keeping the key's spelling and blanks",
       "; kept\r\n[Main]\r\n  BackupLocation = old\r\ndatabaselocation=d\r\n[other]\r\nx=1\r\n",
       "; kept\r\n[Main]\r\n  BackupLocation = new\r\ndatabaselocation=d\r\n[other]\r\nx=1\r\n"},
      {"keeps the blanks after the value", "[main]\r\nbackuplocation\t=\told \t\r\n",
       "[main]\r\nbackuplocation\t=\tnew \t\r\n"},
      {"fills an empty value after its blanks", "[main]\r\nbackuplocation = \r\nx=1\r\n",
       "[main]\r\nbackuplocation = new\r\nx=1\r\n"},
      {"replaces a quoted value", "[main]\r\nbackuplocation=\"old\"\r\n",
       "[main]\r\nbackuplocation=new\r\n"},
      {"adds to the section before a blank line",
       "[main]\r\ndatabaselocation=d\r\n\r\n[other]\r\nx=1\r\n",
       "[main]\r\ndatabaselocation=d\r\nbackuplocation=new\r\n\r\n[other]\r\nx=1\r\n"},
      {"adds to a section spelled its own way", "[ Main ] ; folders\r\nx = 1\r\n",
       "[ Main ] ; folders\r\nx = 1\r\nbackuplocation=new\r\n"},
      {"keeps LF line ends", "[main]\ndatabaselocation=d\n",
       "[main]\ndatabaselocation=d\nbackuplocation=new\n"},
      {"file without a final line end", "[main]\ndatabaselocation=d",
       "[main]\ndatabaselocation=d\nbackuplocation=new\n"},
      {"appends a missing section", "[other]\r\nx=1",
       "[other]\r\nx=1\r\n[main]\r\nbackuplocation=new\r\n"},
      {"replaces only the first duplicate", "[main]\nbackuplocation=a\nbackuplocation=b\n",
       "[main]\nbackuplocation=new\nbackuplocation=b\n"},
      {"replaces a key without =", "[main]\r\nBackupLocation\r\n",
       "[main]\r\nBackupLocation=new\r\n"},
      {"keeps CR-only line ends", "[main]\rdatabaselocation=d\r",
       "[main]\rdatabaselocation=d\rbackuplocation=new\r"},
      {"adds to a CR-only file without a final line end", "[other]\rx=1",
       "[other]\rx=1\r[main]\rbackuplocation=new\r"},
      {"keeps UTF-16 LE", profile_cases::Utf16("[main]\r\nbackuplocation=old\r\n", false),
       profile_cases::Utf16("[main]\r\nbackuplocation=new\r\n", false)},
      {"keeps UTF-16 BE", profile_cases::Utf16("[main]\r\nx=1\r\n", true),
       profile_cases::Utf16("[main]\r\nx=1\r\nbackuplocation=new\r\n", true)},
      {"keeps a lone surrogate of another line in UTF-16",
       "\xFF\xFE" + units("[other]\r\nx=") + Text("\0\xD8") +
           units("\r\n[main]\r\nbackuplocation=o\r\n"),
       "\xFF\xFE" + units("[other]\r\nx=") + Text("\0\xD8") +
           units("\r\n[main]\r\nbackuplocation=new\r\n")},
      {"completes an odd last byte of UTF-16 before adding to it",
       "\xFF\xFE" + units("[other]\r\nx=1") + "y",
       "\xFF\xFE" + units("[other]\r\nx=1") + Text("y\0") +
           units("\r\n[main]\r\nbackuplocation=new\r\n")},
      {"keeps a UTF-8 byte order mark", "\xEF\xBB\xBF[main]\r\nbackuplocation=old\r\n",
       "\xEF\xBB\xBF[main]\r\nbackuplocation=new\r\n"},
      {"keeps UTF-8 without a byte order mark",
       "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nbackuplocation=old\r\n",
       "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nbackuplocation=new\r\n"},
      {"keeps bytes that are no UTF-8",
       "[other]\r\nname=Caf\xE9\r\n[main]\r\nbackuplocation=old\r\n",
       "[other]\r\nname=Caf\xE9\r\n[main]\r\nbackuplocation=new\r\n"},
      {"keeps the DOS end-of-file mark at the end", "[other]\r\nx=1\r\n\x1A",
       "[other]\r\nx=1\r\n[main]\r\nbackuplocation=new\r\n\x1A"},
      {"keeps NUL padding", "[main]\r\nbackuplocation=old\r\n" + std::string(100, '\0'),
       "[main]\r\nbackuplocation=new\r\n" + std::string(100, '\0')},
      {"adds before NUL padding", "[other]\r\nx=1\r\n" + std::string(100, '\0'),
       "[other]\r\nx=1\r\n[main]\r\nbackuplocation=new\r\n" + std::string(100, '\0')},
      {"replaces a value holding a NUL", Text("[main]\r\nbackuplocation=a\0b\r\nx=1\r\n"),
       "[main]\r\nbackuplocation=new\r\nx=1\r\n"},
      {"keeps NULs elsewhere",
       Text("; a\0b\r\n[other]\r\nx=a\0b\r\n[main]\r\nbackuplocation=old\r\n"),
       Text("; a\0b\r\n[other]\r\nx=a\0b\r\n[main]\r\nbackuplocation=new\r\n")},
      {"keeps control characters elsewhere",
       "[other]\r\nx=\x1B[0m\x07\x7F\r\n[main]\r\nbackuplocation=old\r\n",
       "[other]\r\nx=\x1B[0m\x07\x7F\r\n[main]\r\nbackuplocation=new\r\n"},
      {"replaces a key without = that ends the file", "[main]\r\nbackuplocation",
       "[main]\r\nbackuplocation=new"},
      // A high surrogate and an odd last byte: completed by a zero byte, the two make one
      // character, for the reader as for the writer.
      {"completes an odd last byte after a high surrogate", "\xFE\xFF\xDB\xDE\xDE",
       Text("\xFE\xFF\xDB\xDE\xDE\0") +
           profile_cases::Utf16("\r\n[main]\r\nbackuplocation=new\r\n", true).substr(2)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string file = dir.Write("settings.ini", c.before);
    // The key is passed in lower case throughout, so the cases with "BackupLocation" and "[Main]"
    // also show that names match without regard to case.
    EXPECT_EQ(WriteIniValue("main", "backuplocation", "new", file), std::nullopt) << c.name;
    EXPECT_EQ(ReadWhole(file), c.after) << c.name;
    // Reader and writer have to choose the same line. With the duplicates a and b the write
    // changes the first, and this read would return b if the reader took the last.
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), "new") << c.name;
  }
}

// Pins the limit between text and no text: a file is refused once control characters make up a
// sixteenth or more of its first 512 characters. 8 in 128 is exactly a sixteenth and refused, 7 in
// 128 is below it, and so is 8 in 129. Line ends and other blanks are not counted as control
// characters.
TEST(ModiniTest, OnlyFilesThatHoldNoTextAreRefused) {
  // count control characters first, then the text and filler up to length characters in all.
  auto file = [](char control, size_t count, size_t length, const std::string& filler = ";") {
    std::string text = std::string(count, control) + "\r\n[main]\r\nbackuplocation=E:\\x\r\n";
    // 31 is the number of characters in the fixed text above, line ends included, and has to
    // follow any change to it. With 8 control characters and a length of 128, the loop starts at
    // 39 and adds 89 fillers.
    for (size_t characters = count + 31; characters < length; ++characters) text += filler;
    return text;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool text;
  };
  // Several rows fail if the count is made differently. With the two-byte filler the file has 8 +
  // 31 + 178 = 217 bytes, in which 8 control characters would pass, yet it is refused because it
  // has 128 characters. The row with 100,000 semicolons would pass if the whole file were counted,
  // and the one with 100 control characters after the first 512 would be refused. NULs and ^Z
  // marks at the very end are left out of the count.
  const Case cases[] = {
      {"7 control characters in 128", file('\x1B', 7, 128), true},
      {"8 control characters in 128", file('\x1B', 8, 128), false},
      {"8 control characters in 129", file('\x1B', 8, 129), true},
      {"8 NULs in 128", file('\0', 8, 128), false},
      {"8 DELs in 128", file('\x7F', 8, 128), false},
      {"blanks are no control characters", file('\v', 100, 128), true},
      {"a character beyond ASCII counts once", file('\x01', 8, 128, "\xC3\xA9"), false},
      {"32 control characters in the first 512", file('\x02', 32, 512) + std::string(100000, ';'),
       false},
      {"control characters after the first 512", file(';', 32, 512) + std::string(100, '\x02'),
       true},
      {"NULs and ^Z marks that end the file",
       file('\x1A', 0, 40) + std::string(100, '\0') + std::string(100, '\x1A'), true},
      {"NULs in UTF-16", profile_cases::Utf16(file('\0', 8, 128), false), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.Write("settings.ini", c.bytes);
    EXPECT_EQ(IniFileProblem(path).has_value(), !c.text) << c.name;
    EXPECT_EQ(ReadIniValue("main", "backuplocation", path), c.text ? "E:\\x" : "") << c.name;
    // A file that holds no text is never written around.
    EXPECT_EQ(WriteIniValue("main", "databaselocation", "/d", path).has_value(), !c.text) << c.name;
    // Where the file is text the write has just added a line, so the bytes are compared only after
    // a refusal.
    if (!c.text) {
      EXPECT_EQ(ReadWhole(path), c.bytes) << c.name;
    }
  }
}

// The reader drops blanks around a value, so a value with blanks of its own at either end has to
// be stored in a form that keeps them. The round trip is what counts here, not how the line looks
// in the file.
TEST(ModiniTest, ValuesReadBackAsWritten) {
  TempDir dir;
  // Tabs are blanks to the profile functions, but a folder name on Linux may hold them.
  for (std::string value : {" leading", "trailing ", "\"quoted\"", "'x'", "a;b=c", "/", "/srv/a\tb",
                            "\t/srv/leading tab", "/srv/trailing tab\t", "\t"}) {
    // All values go into the same file, so each write also has to replace whatever form the one
    // before was stored in. ASSERT ends the test at a failed write, after which the read would
    // return the previous value.
    ASSERT_EQ(WriteIniValue("main", "backuplocation", value, dir / "settings.ini"), std::nullopt);
    EXPECT_EQ(ReadIniValue("main", "backuplocation", dir / "settings.ini"), value);
  }
}

TEST(ModiniTest, RefusesValuesThatWouldBreakTheLine) {
  TempDir dir;
  std::string file = dir.Write("settings.ini", "[main]\r\nbackuplocation=old\r\n");
  // Written as it stands, this value would end its line and start a second [main] section with a
  // databaselocation of its own.
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", "x\r\n[main]\r\ndatabaselocation=/", file));
  // The length 3 keeps the NUL and the "b". Without it the value would be a plain "a", which is no
  // reason for a refusal.
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", std::string("a\0b", 3), file));
  EXPECT_EQ(ReadWhole(file), "[main]\r\nbackuplocation=old\r\n");
}

TEST(ModiniTest, WriteFailuresAreReturnedAndLeaveTheFile) {
  TempDir dir;
  std::string file = dir.Write("settings.ini", "[main]\r\nbackuplocation=old\r\n");
  FaultyFileSystem faulty(RealFileSystem());
  // Makes the last step of a write fail: the new content is complete in memory, but the file on
  // disk must still hold the old.
  faulty.FailOn(FaultyFileSystem::Op::kWriteFileAtomically, "settings.ini", SystemError::kNoSpace);
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", "new", file, faulty));
  EXPECT_EQ(ReadWhole(file), "[main]\r\nbackuplocation=old\r\n");

  faulty.FailOn(FaultyFileSystem::Op::kReadFile, "settings.ini", SystemError::kIo);
  // A read error gives the same empty string as a missing key. The writer has to tell the two
  // apart, or it would take the file for an empty one.
  EXPECT_EQ(ReadIniValue("main", "backuplocation", file, faulty), "");
  // A file that cannot be read is not overwritten with a file holding one key.
  EXPECT_TRUE(WriteIniValue("main", "databaselocation", "d", file, faulty));
  EXPECT_EQ(ReadWhole(file), "[main]\r\nbackuplocation=old\r\n");
  // This call uses the real file system: the folder does not exist, and that too is returned as a
  // failure.
  EXPECT_TRUE(WriteIniValue("main", "backuplocation", "x", dir / "missing/settings.ini"));
}

TEST(ModiniTest, AWriteNeverMakesTheFileUnreadable) {
  using profile_cases::Text;
  // Eight NULs in another key's value: a text file while the long value dilutes them, no text
  // file once a short value takes its place.
  const std::string nuls = Text("[other]\r\nx=a\0\0\0\0\0\0\0\0b\r\n");
  // Adds up to 23 + 226 = 249 characters with 8 NULs, fewer than one in sixteen, so the file
  // starts out as text.
  const std::string before = nuls + "[main]\r\nbackuplocation=/" + std::string(200, 'v') + "\r\n";
  TempDir dir;
  std::string file = dir.Write("settings.ini", before);
  ASSERT_EQ(IniFileProblem(file), std::nullopt);

  // With "/a" the file would shrink to 50 characters, of which 8 NULs are far more than a
  // sixteenth. The write therefore has to judge the content it is about to store, not just the
  // content it read.
  std::optional<Failure> failure = WriteIniValue("main", "backuplocation", "/a", file);
  // Refused, told, and the file left as it was: every value in it still reads.
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->description.find("control characters"), std::string::npos)
      << failure->description;
  EXPECT_EQ(ReadWhole(file), before);
  EXPECT_EQ(IniFileProblem(file), std::nullopt);
  EXPECT_EQ(ReadIniValue("other", "x", file), Text("a\0\0\0\0\0\0\0\0b"));

  // A value that keeps the file text is stored as usual.
  const std::string long_enough = "/" + std::string(150, 'w');
  // The value has 151 characters and brings the file to 199. The limit for 8 NULs lies at 128, so
  // this shorter value is accepted although it replaces one of 201.
  EXPECT_EQ(WriteIniValue("main", "backuplocation", long_enough, file), std::nullopt);
  EXPECT_EQ(ReadIniValue("main", "backuplocation", file), long_enough);
  EXPECT_EQ(ReadIniValue("other", "x", file), Text("a\0\0\0\0\0\0\0\0b"));
}

// Takes each folder name in both directions: UTF-16 bytes in the file to UTF-8 on reading, and
// UTF-8 to the same bytes on writing.
TEST(ModiniTest, ReadsAndWritesFoldersOfEveryScriptInUtf16) {
  // What Windows leaves: UTF-16 LE with its byte order mark, whatever the folder's script.
  auto units = [](const std::string& ascii) {
    return profile_cases::Utf16(ascii, false).substr(2);
  };
  const std::string head =
      "\xFF\xFE" + units("[main]\r\ndatabaselocation=D:\\d\r\nbackuplocation=");
  for (const profile_cases::Folder& folder : profile_cases::Folders()) {
    TempDir dir;
    // The folder's UTF-16 bytes come ready from the table and are put in unconverted, so an error
    // in the conversion under test cannot cancel itself out in the expected content.
    std::string file = dir.Write("settings.ini", head + folder.utf16le + units("\r\n"));
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), folder.utf8) << folder.name;

    file = dir.Write("settings.ini", head + units("old\r\n"));
    ASSERT_EQ(WriteIniValue("main", "backuplocation", folder.utf8, file), std::nullopt)
        << folder.name;
    EXPECT_EQ(ReadWhole(file), head + folder.utf16le + units("\r\n")) << folder.name;
    // The neighbouring key must still read correctly after a value of another length has been put
    // in behind it.
    EXPECT_EQ(ReadIniValue("main", "databaselocation", file), "D:\\d") << folder.name;
  }
}

TEST(ModiniTest, TheFuzzersInputsKeepEveryInvariant) {
  // Each input is a write into a settings file (see settings_invariants.h); among them the
  // faults the fuzzer found: a high surrogate before an odd last byte of UTF-16, and NULs that a
  // short value would leave too many for the file to read as text.
  int inputs = 0;
  // VRK_FUZZ_CORPUS has to be defined by the build as the path of a folder. Its files are replayed
  // as ordinary test input, and a file added there is picked up without a change here.
  for (const auto& entry : std::filesystem::directory_iterator(VRK_FUZZ_CORPUS)) {
    ++inputs;
    // Broken returns nullopt when the invariants hold. The file name in the message tells which
    // input to replay.
    EXPECT_EQ(settings_invariants::Broken(ReadWhole(entry.path().string())), std::nullopt)
        << entry.path().filename().string();
  }
  // Guards against an empty folder, with which the loop would check nothing and the test would
  // still pass.
  EXPECT_GE(inputs, 2);
}
