// The shortcut that starts the program at login, in the real Startup folder of the prefix the
// tests run in; the shell's own IShellLinkW reads back what was written. An entry found there
// before the test is put back after it.
#include "platform/win32_text.h"
// After windows.h, which the shell headers need first.
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/autostart.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Shortcut {
  bool loaded = false;
  std::wstring target;
  std::wstring working_folder;
};

// What the shell reads from the shortcut file at path.
Shortcut ReadShortcut(const std::wstring& path) {
  Shortcut shortcut;
  IShellLinkW* shell = nullptr;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&shell))) &&
      SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
    shortcut.loaded = true;
    wchar_t text[MAX_PATH] = {};
    if (shell->GetPath(text, MAX_PATH, nullptr, 0) == S_OK) shortcut.target = text;
    text[0] = 0;
    if (SUCCEEDED(shell->GetWorkingDirectory(text, MAX_PATH))) shortcut.working_folder = text;
  }
  if (file) file->Release();
  if (shell) shell->Release();
  return shortcut;
}

// A shortcut to target made by the shell, as another program would make one.
void WriteShortcut(const std::wstring& path, const std::wstring& target) {
  IShellLinkW* shell = nullptr;
  IPersistFile* file = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell))));
  EXPECT_TRUE(SUCCEEDED(shell->SetPath(target.c_str())));
  EXPECT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  if (file) {
    EXPECT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
    file->Release();
  }
  shell->Release();
}

std::wstring StartupFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_CREATE, nullptr, &path)))
    folder = path;
  CoTaskMemFree(path);
  return folder;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    com_ = true;
    ASSERT_FALSE(StartupFolder().empty());
    entry_ = StartupFolder() + L"\\VRK Auto Backup.lnk";
    if (fs::is_regular_file(entry_)) {
      saved_ = fs::path(entry_).concat(L".saved-by-test");
      fs::rename(entry_, saved_);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(entry_, ignored);
    if (!saved_.empty()) fs::rename(saved_, entry_, ignored);
    if (com_) CoUninitialize();
  }

  // A file standing for an executable, at relative (UTF-8, "/" between names) inside the
  // temporary folder; made through the wide API, which takes every name as it is.
  std::string Program(const std::string& relative) {
    std::string path = temp_.path() + "\\" + relative;
    for (char& c : path)
      if (c == '/') c = '\\';
    fs::path wide(ToWide(path));
    fs::create_directories(wide.parent_path());
    std::ofstream(wide, std::ios::binary) << "MZ";
    EXPECT_TRUE(fs::is_regular_file(wide)) << path;
    return path;
  }

  TempDir temp_;
  std::wstring entry_;
  std::wstring saved_;
  bool com_ = false;
};

struct ProgramCase {
  const char* name;
  const char* relative;  // where the program is, in the temporary folder
};

const ProgramCase kPrograms[] = {
    {"Plain", "VRK_Auto_Backup.exe"},
    {"Spaces", "Program Files (x86)/VRK Auto Backup/VRK_Auto_Backup.exe"},
    {"NonAscii", "Sicherung \xC3\xA4\xC3\xB6\xE2\x82\xAC/VRK_Auto_Backup.exe"},
};

class AutostartProgramTest : public AutostartTest,
                             public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(AutostartProgramTest, ShortcutMadeReadBackAndRemoved) {
  const std::string program = Program(GetParam().relative);
  const std::wstring native = ToWide(program);
  EXPECT_EQ(StartAtLoginEntry(), ToUtf8(entry_));
  EXPECT_FALSE(StartsAtLogin(program));
  EXPECT_EQ(SetStartAtLogin(program, false), std::nullopt) << "off with no shortcut is no fault";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first on" : "on again");
    std::optional<Failure> on = SetStartAtLogin(program, true);
    ASSERT_EQ(on, std::nullopt) << on->description;
    Shortcut shortcut = ReadShortcut(entry_);
    ASSERT_TRUE(shortcut.loaded);
    EXPECT_EQ(CompareStringOrdinal(shortcut.target.c_str(), -1, native.c_str(), -1, TRUE),
              CSTR_EQUAL)
        << ToUtf8(shortcut.target);
    EXPECT_EQ(shortcut.working_folder, fs::path(native).parent_path().wstring())
        << ToUtf8(shortcut.working_folder);
    EXPECT_TRUE(StartsAtLogin(program));

    std::optional<Failure> off = SetStartAtLogin(program, false);
    ASSERT_EQ(off, std::nullopt) << off->description;
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_FALSE(StartsAtLogin(program));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, AutostartProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, SameProgramHowEverSpelled) {
  const std::string program = Program("Folder/VRK_Auto_Backup.exe");
  ASSERT_EQ(SetStartAtLogin(program, true), std::nullopt);
  std::string upper = program, slashes = program;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  for (char& c : slashes)
    if (c == '\\') c = '/';
  EXPECT_TRUE(StartsAtLogin(upper));
  EXPECT_TRUE(StartsAtLogin(slashes));
  EXPECT_FALSE(StartsAtLogin(Program("Folder/VRK_Auto_Backup2.exe")));
  EXPECT_FALSE(StartsAtLogin(Program("Other/VRK_Auto_Backup.exe")));
  // Off in another spelling removes it too.
  EXPECT_EQ(SetStartAtLogin(upper, false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(AutostartTest, AnotherProgramsShortcutIsLeftUntilTurnedOn) {
  const std::string program = Program("Ours/VRK_Auto_Backup.exe");
  const std::wstring other = ToWide(Program("Theirs/Other.exe"));
  WriteShortcut(entry_, other);
  ASSERT_EQ(ReadShortcut(entry_).target, other);

  EXPECT_FALSE(StartsAtLogin(program));
  EXPECT_EQ(SetStartAtLogin(program, false), std::nullopt);
  EXPECT_EQ(ReadShortcut(entry_).target, other) << "off removed another program's shortcut";

  ASSERT_EQ(SetStartAtLogin(program, true), std::nullopt);
  EXPECT_EQ(ReadShortcut(entry_).target, ToWide(program));
  EXPECT_TRUE(StartsAtLogin(program));
  EXPECT_FALSE(StartsAtLogin(ToUtf8(other)));
}

TEST_F(AutostartTest, ShortcutThatCannotBeWrittenIsReported) {
  // A folder holds the shortcut's name, which no permission lets a file replace.
  ASSERT_TRUE(fs::create_directory(entry_));
  const std::string program = Program("VRK_Auto_Backup.exe");
  std::optional<Failure> failure = SetStartAtLogin(program, true);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_NE(failure->description.find(ToUtf8(entry_)), std::string::npos) << failure->description;
  EXPECT_FALSE(StartsAtLogin(program));
  EXPECT_EQ(SetStartAtLogin(program, false), std::nullopt);
  EXPECT_TRUE(fs::is_directory(entry_));
}

}  // namespace
