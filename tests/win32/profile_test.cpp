// The program's settings reader and writer against Windows' own profile-string functions.
#include <gtest/gtest.h>

#include "files/modini.h"
#include "platform/text_encoding.h"
#include "platform/win32_text.h"
#include "profile_cases.h"
#include "temp_dir.h"

using profile_cases::Difference;

namespace {

// What GetPrivateProfileStringA reads, with the buffer of 255 characters that older versions
// used, in the system's code page.
std::string ApiRead(const std::string& file, const std::string& key,
                    const std::string& section = "main") {
  std::string path = Utf8ToCodePage(file).value();
  // Forget any cached copy: the file may have changed within the file system's time grain.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  char buffer[255] = {};
  DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer, sizeof buffer,
                                     path.c_str());
  return std::string(buffer, n);
}

// What WritePrivateProfileStringA makes of the file, in a copy of it.
std::string ApiWriteCopy(const std::string& file, const std::string& key,
                         const std::string& value) {
  std::string copy = file + ".api";
  EXPECT_TRUE(CopyFileW(ToWide(file).c_str(), ToWide(copy).c_str(), FALSE));
  std::string path = Utf8ToCodePage(copy).value();
  std::string in_code_page = Utf8ToCodePage(value).value();
  EXPECT_TRUE(WritePrivateProfileStringA("main", key.c_str(), in_code_page.c_str(), path.c_str()));
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  return copy;
}

// The program's reading of a value as the API would hand it over.
std::string InCodePage(const std::string& utf8) {
  std::optional<std::string> bytes = Utf8ToCodePage(utf8);
  return bytes ? *bytes : "<no place in the code page: " + utf8 + ">";
}

// What the API reads where the program reads expected on purpose differently.
std::string ApiExpected(const profile_cases::Case& c, const std::string& ours) {
  switch (c.difference) {
    case Difference::kLongValue:
      return InCodePage(ours).substr(0, 254);
    case Difference::kUtf8WithoutBom:
      return c.expected;  // its UTF-8 bytes, taken one by one for code-page characters
    case Difference::kNulInValue:
      return c.api;
    case Difference::kNone:
    case Difference::kNotText:
      break;
  }
  return InCodePage(ours);
}

// What GetPrivateProfileStringW reads, in UTF-8.
std::string WideApiRead(const std::string& file, const std::string& key,
                        const std::string& section = "main") {
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, ToWide(file).c_str());
  std::wstring buffer(4096, L'\0');
  DWORD n =
      GetPrivateProfileStringW(ToWide(section).c_str(), ToWide(key).c_str(), L"", buffer.data(),
                               static_cast<DWORD>(buffer.size()), ToWide(file).c_str());
  return ToUtf8(buffer.data(), static_cast<int>(n));
}

// UTF-16 LE code units of ASCII text, without a byte order mark.
std::string Units(const std::string& ascii) {
  return profile_cases::Utf16(ascii, false).substr(2);
}

bool Runs(const profile_cases::Case& c) {
  // The non-ASCII rows are written for code page 1252.
  return !c.non_ascii || GetACP() == 1252;
}

}  // namespace

TEST(ProfileTest, ReadsWhatGetPrivateProfileStringReads) {
  TempDir dir;
  int rows = 0;
  for (const profile_cases::Case& c : profile_cases::Cases()) {
    if (!Runs(c)) continue;
    ++rows;
    std::string file = dir.Write("settings.ini", c.bytes);
    std::string expected = c.in_code_page ? CodePageToUtf8(c.expected) : c.expected;
    std::string ours = ReadIniValue("main", "backuplocation", file);
    EXPECT_EQ(ours, expected) << c.name;
    std::string api = ApiRead(file, "backuplocation");
    if (c.difference == Difference::kNotText) {
      // Refused here; what the API makes of such a file is no guide.
      EXPECT_TRUE(IniFileProblem(file)) << c.name;
      continue;
    }
    EXPECT_EQ(api, ApiExpected(c, ours)) << c.name;
    EXPECT_EQ(IniFileProblem(file), std::nullopt) << c.name;
  }
  EXPECT_GT(rows, 30);
}

TEST(ProfileTest, WrittenFilesReadBackThroughGetPrivateProfileString) {
  TempDir dir;
  const std::string value = "D:\\Neue Sicherung";
  const char* keys[] = {"backuplocation", "databaselocation", "other"};
  for (const profile_cases::Case& c : profile_cases::Cases()) {
    if (!Runs(c) || c.difference == Difference::kNotText) continue;
    std::string file = dir.Write("settings.ini", c.bytes);
    std::vector<std::string> before;
    for (const char* key : keys) before.push_back(ReadIniValue("main", key, file));

    ASSERT_EQ(WriteIniValue("main", "backuplocation", value, file), std::nullopt) << c.name;
    std::string bytes = ReadWhole(file);
    for (size_t i = 0; i < std::size(keys); ++i) {
      std::string ours = i == 0 ? value : before[i];
      EXPECT_EQ(ReadIniValue("main", keys[i], file), ours) << c.name << ": " << keys[i];
      // Every other value as the API would have read it from a file of its own.
      std::string api = InCodePage(ours).substr(0, 254);
      EXPECT_EQ(ApiRead(file, keys[i]), api) << c.name << ": " << keys[i] << "\n" << bytes;
    }
    // UTF-16 and UTF-8 files keep their byte order mark.
    for (std::string mark : {"\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"})
      if (c.bytes.rfind(mark, 0) == 0) {
        EXPECT_EQ(bytes.rfind(mark, 0), 0u) << c.name;
      }
  }
}

TEST(ProfileTest, UnicodeFilesKeepWhatTheCodePageCannotHold) {
  TempDir dir;
  const std::string chinese = "C:\\\xE5\xA4\x87\xE4\xBB\xBD";  // "备份"
  for (bool big_endian : {false, true}) {
    std::string file = dir.Write(
        "settings.ini", profile_cases::Utf16("[main]\r\ndatabaselocation=d\r\n", big_endian));
    ASSERT_EQ(WriteIniValue("main", "backuplocation", chinese, file), std::nullopt);
    EXPECT_EQ(ReadWhole(file).substr(0, 2), big_endian ? "\xFE\xFF" : "\xFF\xFE");
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), chinese);
    // Windows' wide reader sees the same characters.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ToWide(file).c_str());
    wchar_t buffer[255] = {};
    DWORD n = GetPrivateProfileStringW(L"main", L"backuplocation", L"", buffer, 255,
                                       ToWide(file).c_str());
    EXPECT_EQ(ToUtf8(buffer, static_cast<int>(n)), chinese) << big_endian;
    EXPECT_EQ(ApiRead(file, "databaselocation"), "d") << big_endian;
  }
}

TEST(ProfileTest, AWriteChangesWhatWritePrivateProfileStringChanges) {
  using profile_cases::Text;
  struct Probe {
    const char* section;
    const char* key;
  };
  const Probe probes[] = {{"main", "backuplocation"},
                          {"main", "databaselocation"},
                          {"other", "x"},
                          {"other", "name"},
                          {"main", "x"},
                          {"", "orphan"}};
  struct Case {
    const char* name;
    std::string before;
    std::string after;    // ours
    const char* spelled;  // the key's name, in both
  };
  const Case cases[] = {
      {"the key's spelling and blanks", "orphan=1\r\n[Main]\r\n  BackupLocation = old\r\nx = 1\r\n",
       "orphan=1\r\n[Main]\r\n  BackupLocation = D:\\New\r\nx = 1\r\n", "BackupLocation"},
      {"a new key in a section spelled its own way", "[ MAIN ]\r\nx = 1\r\n",
       "[ MAIN ]\r\nx = 1\r\nbackuplocation=D:\\New\r\n", "backuplocation"},
      {"an ESC and a NUL in another section",
       Text("; a\0b\r\n[other]\r\nx=\x1B[0m\r\nname=a\0b\r\n[main]\r\nbackuplocation=old\r\n"),
       Text("; a\0b\r\n[other]\r\nx=\x1B[0m\r\nname=a\0b\r\n[main]\r\nbackuplocation=D:\\New\r\n"),
       "backuplocation"},
      {"UTF-8 without a byte order mark in another section",
       "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nBackupLocation=old\r\n",
       "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nBackupLocation=D:\\New\r\n", "BackupLocation"},
      {"a value holding a NUL", Text("[main]\r\nbackuplocation=a\0b\r\ndatabaselocation=d\r\n"),
       "[main]\r\nbackuplocation=D:\\New\r\ndatabaselocation=d\r\n", "backuplocation"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir.Write("settings.ini", c.before);
    std::string theirs = ApiWriteCopy(file, "backuplocation", "D:\\New");
    ASSERT_EQ(WriteIniValue("main", "backuplocation", "D:\\New", file), std::nullopt) << c.name;
    EXPECT_EQ(ReadWhole(file), c.after) << c.name;
    // Every value reads from our file as from the one the profile functions wrote.
    for (const Probe& p : probes)
      EXPECT_EQ(ApiRead(file, p.key, p.section), ApiRead(theirs, p.key, p.section))
          << c.name << ": [" << p.section << "] " << p.key << "\n"
          << ReadWhole(theirs);
    // Both keep the spelling of a key that was there and write a new one as asked.
    for (const std::string& bytes : {ReadWhole(file), ReadWhole(theirs)})
      EXPECT_NE(bytes.find(c.spelled), std::string::npos) << c.name << bytes;
  }
}

TEST(ProfileTest, AValueGoesInTheEncodingOfItsFile) {
  using profile_cases::Text;
  if (GetACP() != 1252) GTEST_SKIP() << "the rows are written for code page 1252";
  const std::string cafe = "D:\\Caf\xC3\xA9";                  // "Café", in the code page
  const std::string chinese = "D:\\\xE5\xA4\x87\xE4\xBB\xBD";  // "备份", not in it
  const std::string chinese16 = Units("D:\\") + "\x07\x59\xFD\x4E";
  struct Case {
    const char* name;
    std::string before;
    std::string value;
    std::string after;
  };
  const Case cases[] = {
      {"ASCII, a value the code page holds", "[main]\r\nbackuplocation=old\r\nx=1\r\n", cafe,
       "[main]\r\nbackuplocation=D:\\Caf\xE9\r\nx=1\r\n"},
      // The whole file turns UTF-16, which the profile functions read as it is.
      {"ASCII, a value beyond the code page", "[main]\r\nbackuplocation=old\r\nx=1\r\n", chinese,
       "\xFF\xFE" + Units("[main]\r\nbackuplocation=") + chinese16 + Units("\r\nx=1\r\n")},
      // The profile functions would read UTF-8 without a mark as code-page characters, the
      // other value as much as the new one; in UTF-16 they read both as the program does.
      {"UTF-8 elsewhere", "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nbackuplocation=old\r\n", cafe,
       "\xFF\xFE" + Units("[other]\r\nname=Caf") + Text("\xE9\0") +
           Units("\r\n[main]\r\nbackuplocation=D:\\Caf") + Text("\xE9\0") + Units("\r\n")},
      {"UTF-8 elsewhere, an ASCII value",
       "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nbackuplocation=old\r\n", "D:\\New",
       "[other]\r\nname=Caf\xC3\xA9\r\n[main]\r\nbackuplocation=D:\\New\r\n"},
      {"the code page elsewhere", "[other]\r\nname=Caf\xE9\r\n[main]\r\nbackuplocation=old\r\n",
       cafe, "[other]\r\nname=Caf\xE9\r\n[main]\r\nbackuplocation=D:\\Caf\xE9\r\n"},
      {"the code page elsewhere, a value beyond it",
       "[other]\r\nname=Caf\xE9\r\n[main]\r\nbackuplocation=old\r\n", chinese,
       "\xFF\xFE" + Units("[other]\r\nname=Caf") + Text("\xE9\0") +
           Units("\r\n[main]\r\nbackuplocation=") + chinese16 + Units("\r\n")},
      {"the code page only in the value replaced", "[main]\r\nbackuplocation=D:\\Caf\xE9\r\n",
       chinese, "\xFF\xFE" + Units("[main]\r\nbackuplocation=") + chinese16 + Units("\r\n")},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF[main]\r\nbackuplocation=old\r\n", chinese,
       "\xEF\xBB\xBF[main]\r\nbackuplocation=" + chinese + "\r\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir.Write("settings.ini", c.before);
    std::string other_before = ApiRead(file, "name", "other");
    const std::string ours_before = ReadIniValue("other", "name", file);
    std::string x_before = ApiRead(file, "x");
    EXPECT_EQ(WriteIniValue("main", "backuplocation", c.value, file), std::nullopt) << c.name;
    EXPECT_EQ(ReadWhole(file), c.after) << c.name;
    EXPECT_EQ(ReadIniValue("main", "backuplocation", file), c.value) << c.name;
    EXPECT_EQ(WideApiRead(file, "backuplocation"), c.value) << c.name;
    // Other values read as before, or, in a file turned UTF-16, as the program read them.
    bool turned = c.after.rfind("\xFF\xFE", 0) == 0 && c.before.rfind("\xFF\xFE", 0) != 0;
    EXPECT_EQ(ApiRead(file, "name", "other"), turned ? InCodePage(ours_before) : other_before)
        << c.name;
    EXPECT_EQ(ApiRead(file, "x"), x_before) << c.name;
  }
}

TEST(ProfileTest, FoldersOfEveryScriptReadBackThroughTheWideProfileFunctions) {
  struct Start {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file yet
    bool unicode;                      // a file that holds any character already
  };
  const std::string lines = "[main]\r\ndatabaselocation=D:\\Data\r\n; a note\r\n";
  const Start starts[] = {
      {"no file", std::nullopt, false},
      {"ASCII only", lines, false},
      {"code-page text elsewhere", "[other]\r\nname=Caf\xE9\r\n" + lines, false},
      {"UTF-16", profile_cases::Utf16("[other]\r\nname=Caf\xE9\r\n" + lines, false), true},
      {"UTF-8 with its byte order mark", "\xEF\xBB\xBF[other]\r\nname=Caf\xC3\xA9\r\n" + lines,
       true},
  };
  TempDir dir;
  for (const Start& start : starts) {
    for (const profile_cases::Folder& folder : profile_cases::Folders()) {
      const std::string row = std::string(start.name) + ", " + folder.name;
      std::string file = dir / "settings.ini";
      DeleteFileW(ToWide(file).c_str());
      if (start.bytes) dir.Write("settings.ini", *start.bytes);
      const std::string database = WideApiRead(file, "databaselocation");
      const std::string other = WideApiRead(file, "name", "other");

      ASSERT_EQ(WriteIniValue("main", "backuplocation", folder.utf8, file), std::nullopt) << row;
      // The profile functions read the folder as written, and every other value as before.
      EXPECT_EQ(WideApiRead(file, "backuplocation"), folder.utf8) << row;
      EXPECT_EQ(WideApiRead(file, "databaselocation"), database) << row;
      EXPECT_EQ(WideApiRead(file, "name", "other"), other) << row;
      EXPECT_EQ(ReadIniValue("main", "backuplocation", file), folder.utf8) << row;
      // A folder the code page holds stays in it where the file was in it, as older versions
      // read it; one beyond it makes the file UTF-16.
      std::optional<std::string> in_code_page = Utf8ToCodePage(folder.utf8);
      if (!start.unicode) {
        EXPECT_EQ(ReadWhole(file).rfind("\xFF\xFE", 0) == 0, !in_code_page) << row;
      }
      if (in_code_page) {
        EXPECT_EQ(ApiRead(file, "backuplocation"), *in_code_page) << row;
      }
    }
  }
}
