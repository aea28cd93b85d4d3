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
#include <optional>
#include <set>
#include <vector>

#include "platform/autostart.h"
#include "platform/path.h"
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
    std::vector<wchar_t> text(32768, L'\0');
    const int size = static_cast<int>(text.size());
    if (shell->GetPath(text.data(), size, nullptr, 0) == S_OK) shortcut.target = text.data();
    text[0] = 0;
    if (SUCCEEDED(shell->GetWorkingDirectory(text.data(), size)))
      shortcut.working_folder = text.data();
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

// The entries in the Startup folder named as the program names its shortcuts.
std::set<std::wstring> Entries(const std::wstring& folder) {
  std::set<std::wstring> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    std::wstring name = entry.path().filename().wstring();
    if (name.rfind(L"VRK Auto Backup", 0) == 0) names.insert(name);
  }
  return names;
}

// The identity of a file, which every spelling of it shares.
std::optional<std::wstring> Identity(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return std::nullopt;
  return std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) +
         L":" + std::to_wstring(info.nFileIndexLow);
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    com_ = true;
    startup_ = StartupFolder();
    ASSERT_FALSE(startup_.empty());
    entry_ = startup_ + L"\\VRK Auto Backup.lnk";
    // Entries found before the test wait in a folder of their own until it ends.
    saved_ = fs::path(temp_.path()) / L"saved-entries";
    fs::create_directory(saved_);
    for (const std::wstring& name : Entries(startup_))
      fs::rename(fs::path(startup_) / name, saved_ / name);
  }
  void TearDown() override {
    std::error_code ignored;
    for (const std::wstring& name : Entries(startup_))
      fs::remove_all(fs::path(startup_) / name, ignored);
    for (const auto& entry : fs::directory_iterator(saved_, ignored))
      fs::rename(entry.path(), fs::path(startup_) / entry.path().filename(), ignored);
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
  std::wstring startup_;
  std::wstring entry_;
  fs::path saved_;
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
  std::vector<wchar_t> short_name(32768, L'\0');
  DWORD n = GetShortPathNameW(ToWide(program).c_str(), short_name.data(),
                              static_cast<DWORD>(short_name.size()));
  ASSERT_GT(n, 0u);
  const std::string short_spelling = ToUtf8(std::wstring(short_name.data(), n));
  EXPECT_NE(short_spelling, program) << "no short name to spell it with";
  EXPECT_TRUE(StartsAtLogin(short_spelling)) << short_spelling;
  EXPECT_FALSE(StartsAtLogin(Program("Folder/VRK_Auto_Backup2.exe")));
  EXPECT_FALSE(StartsAtLogin(Program("Other/VRK_Auto_Backup.exe")));
  // Off in another spelling removes it too.
  EXPECT_EQ(SetStartAtLogin(upper, false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(AutostartTest, AnotherProgramsShortcutStays) {
  const std::string program = Program("Ours/VRK_Auto_Backup.exe");
  const std::wstring other = ToWide(Program("Theirs/Other.exe"));
  WriteShortcut(entry_, other);
  ASSERT_EQ(ReadShortcut(entry_).target, other);

  EXPECT_FALSE(StartsAtLogin(program));
  EXPECT_EQ(SetStartAtLogin(program, false), std::nullopt);
  EXPECT_EQ(ReadShortcut(entry_).target, other) << "off removed another program's shortcut";

  ASSERT_EQ(SetStartAtLogin(program, true), std::nullopt);
  EXPECT_EQ(ReadShortcut(entry_).target, other) << "on replaced another program's shortcut";
  EXPECT_EQ(ReadShortcut(startup_ + L"\\VRK Auto Backup (Ours).lnk").target, ToWide(program));
  EXPECT_TRUE(StartsAtLogin(program));
  ASSERT_EQ(SetStartAtLogin(program, false), std::nullopt);
  EXPECT_EQ(Entries(startup_), std::set<std::wstring>{L"VRK Auto Backup.lnk"});
}

TEST_F(AutostartTest, EachProgramFolderHasItsOwnShortcut) {
  // The first keeps the name older versions used; the others are named after their folders,
  // two folders of one name told apart by a number.
  struct Copy {
    std::string program;
    const wchar_t* entry;
  };
  const Copy copies[] = {
      {Program("First/VRK_Auto_Backup.exe"), L"VRK Auto Backup.lnk"},
      {Program("One/Nightly/VRK_Auto_Backup.exe"), L"VRK Auto Backup (Nightly).lnk"},
      {Program("Two/Nightly/VRK_Auto_Backup.exe"), L"VRK Auto Backup (Nightly 2).lnk"},
  };
  std::set<std::wstring> expected;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.program);
    ASSERT_EQ(SetStartAtLogin(copy.program, true), std::nullopt);
    expected.insert(copy.entry);
    EXPECT_EQ(Entries(startup_), expected);
    EXPECT_EQ(ReadShortcut(startup_ + L"\\" + copy.entry).target, ToWide(copy.program));
  }
  for (const Copy& copy : copies) EXPECT_TRUE(StartsAtLogin(copy.program)) << copy.program;

  // On again keeps one shortcut; off removes that program's alone.
  ASSERT_EQ(SetStartAtLogin(copies[1].program, true), std::nullopt);
  EXPECT_EQ(Entries(startup_), expected);
  ASSERT_EQ(SetStartAtLogin(copies[0].program, false), std::nullopt);
  expected.erase(copies[0].entry);
  EXPECT_EQ(Entries(startup_), expected);
  EXPECT_FALSE(StartsAtLogin(copies[0].program));
  EXPECT_TRUE(StartsAtLogin(copies[1].program));
  EXPECT_TRUE(StartsAtLogin(copies[2].program));
  // The first name is free again and goes to the next program turned on.
  const std::string next = Program("Next/VRK_Auto_Backup.exe");
  ASSERT_EQ(SetStartAtLogin(next, true), std::nullopt);
  EXPECT_EQ(ReadShortcut(entry_).target, ToWide(next));
}

TEST_F(AutostartTest, AShortcutToAProgramThatIsGoneIsReplaced) {
  // Gone from a drive that is there: its name is free again. On a drive that is not
  // connected now it may come back, and keeps its shortcut.
  const std::wstring gone = ToWide(temp_.path() + "\\Deleted\\VRK_Auto_Backup.exe");
  const std::wstring elsewhere = L"B:\\Unplugged\\VRK_Auto_Backup.exe";
  ASSERT_EQ(GetFileAttributesW(L"B:\\"), INVALID_FILE_ATTRIBUTES) << "drive B: is there";
  WriteShortcut(entry_, gone);
  const std::wstring unplugged = startup_ + L"\\VRK Auto Backup (Unplugged).lnk";
  WriteShortcut(unplugged, elsewhere);
  if (ReadShortcut(entry_).target != gone || ReadShortcut(unplugged).target != elsewhere)
    GTEST_SKIP() << "this shell keeps no shortcut to a missing file";

  const std::string program = Program("Unplugged/VRK_Auto_Backup.exe");
  ASSERT_EQ(SetStartAtLogin(program, true), std::nullopt);
  EXPECT_EQ(ReadShortcut(entry_).target, ToWide(program));
  EXPECT_EQ(ReadShortcut(unplugged).target, elsewhere);
}

TEST_F(AutostartTest, AProgramFolderLongerThanMaxPath) {
  // Each name is short enough for the file system; the whole path is far past 260.
  std::string relative;
  for (int i = 0; i < 10; ++i) relative += "program folder part " + std::to_string(i) + " of many/";
  const std::string program = Program(relative + "VRK_Auto_Backup.exe");
  ASSERT_GT(ParentFolder(program).size(), 300u);
  const std::wstring native = ToWide(program);

  EXPECT_FALSE(StartsAtLogin(program));
  std::optional<Failure> on = SetStartAtLogin(program, true);
  ASSERT_EQ(on, std::nullopt) << on->description;
  Shortcut shortcut = ReadShortcut(entry_);
  ASSERT_TRUE(shortcut.loaded);
  // The shell keeps a shorter spelling of the same file, which starts the same program.
  EXPECT_EQ(Identity(shortcut.target), Identity(L"\\\\?\\" + native)) << ToUtf8(shortcut.target);
  EXPECT_NE(Identity(shortcut.target), std::nullopt) << ToUtf8(shortcut.target);
  EXPECT_EQ(Identity(shortcut.working_folder),
            Identity(L"\\\\?\\" + fs::path(native).parent_path().wstring()));
  EXPECT_TRUE(StartsAtLogin(program));

  ASSERT_EQ(SetStartAtLogin(program, false), std::nullopt);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(StartsAtLogin(program));
}

TEST_F(AutostartTest, ShortcutThatCannotBeWrittenIsReported) {
  // Folders hold every name the shortcut could take, which no permission lets a file replace.
  const std::string program = Program("Blocked/VRK_Auto_Backup.exe");
  ASSERT_TRUE(fs::create_directory(entry_));
  for (int n = 1; n <= 100; ++n)
    fs::create_directory(startup_ + L"\\VRK Auto Backup (Blocked" +
                         (n == 1 ? L"" : L" " + std::to_wstring(n)) + L").lnk");
  std::optional<Failure> failure = SetStartAtLogin(program, true);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_NE(failure->description.find(ToUtf8(entry_)), std::string::npos) << failure->description;
  EXPECT_FALSE(StartsAtLogin(program));
  EXPECT_EQ(SetStartAtLogin(program, false), std::nullopt);
  EXPECT_TRUE(fs::is_directory(entry_));
}

}  // namespace
