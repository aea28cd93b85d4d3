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
std::string ApiRead(const std::string& file, const std::string& key) {
  std::string path = Utf8ToCodePage(file).value();
  // Forget any cached copy: the file may have changed within the file system's time grain.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  char buffer[255] = {};
  DWORD n = GetPrivateProfileStringA("main", key.c_str(), "", buffer, sizeof buffer, path.c_str());
  return std::string(buffer, n);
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
    case Difference::kNone:
    case Difference::kNotText:
      break;
  }
  return InCodePage(ours);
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
