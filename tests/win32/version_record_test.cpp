// The built VRK_Auto_Backup.exe read as Explorer's file properties and the shell read it: the
// strings of its version record, and the images of its icon group.
#include "platform/win32_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/win32/resource_ids.h"
#include "version_resource.h"

namespace {

// The program, by its path relative to this test's executable.
std::wstring ProgramPath() {
  std::wstring self(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + ToWide(VRK_PROGRAM_FROM_TESTS);
}

class VersionRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path = ProgramPath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version record in " << ToUtf8(path) << ": error " << GetLastError();
    record_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record_.data()));
    // The strings lie under the language and code page that the translation table names.
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record_.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_GE(length, 4u);
    const WORD* translation = static_cast<const WORD*>(value);
    wchar_t block[64];
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    block_ = block;
  }

  // The string value name of the record; "<missing>" when it has none.
  std::string String(const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(record_.data(), (block_ + name).c_str(), &value, &length))
      return "<missing>";
    return ToUtf8(std::wstring(static_cast<const wchar_t*>(value)));
  }

  std::vector<unsigned char> record_;
  std::wstring block_;
};

TEST_F(VersionRecord, NamesTheMakerAndTheProgram) {
  struct Case {
    const wchar_t* name;
    std::string expected;
  };
  const Case cases[] = {
      {L"CompanyName", "VRK Auto Backup"},
      {L"LegalCopyright", "Copyright (C) 2026 VRK Auto Backup developers"},
      {L"ProductName", "VRK Auto Backup"},
      {L"FileDescription", "VRK Auto Backup"},
      {L"OriginalFilename", "VRK_Auto_Backup.exe"},
      {L"FileVersion", VRK_VERSION_TEXT},
      {L"ProductVersion", VRK_VERSION_TEXT},
  };
  for (const Case& c : cases) EXPECT_EQ(String(c.name), c.expected) << ToUtf8(c.name);
}

TEST_F(VersionRecord, FixedVersionIsTheProjectVersion) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(record_.data(), L"\\", &value, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const DWORD numbers[] = {VRK_VERSION_NUMBERS};
  EXPECT_EQ(fixed->dwFileVersionMS, (numbers[0] << 16) | numbers[1]);
  EXPECT_EQ(fixed->dwFileVersionLS, (numbers[2] << 16) | numbers[3]);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
}

#pragma pack(push, 2)
// An icon group resource: a header and one entry per image, which names its RT_ICON.
struct GroupIconEntry {
  BYTE width;  // 0 for 256
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

// Every image of the program's icon group is there, decodes, and is as large as the group
// says; the group has the sizes the shell asks for (small icons, taskbar, Alt+Tab, large
// icon views at every common scaling).
TEST(ProgramIcon, HasEverySizeTheShellShows) {
  const std::wstring path = ProgramPath();
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << ToUtf8(path) << ": error " << GetLastError();
  HRSRC group_resource = FindResourceW(module, MAKEINTRESOURCEW(IDI_PROGRAM), RT_GROUP_ICON);
  ASSERT_NE(group_resource, nullptr) << "no icon group " << IDI_PROGRAM;
  const auto* group =
      static_cast<const unsigned char*>(LockResource(LoadResource(module, group_resource)));
  ASSERT_NE(group, nullptr);
  const auto* header = reinterpret_cast<const GroupIconHeader*>(group);
  ASSERT_EQ(SizeofResource(module, group_resource),
            sizeof(GroupIconHeader) + header->count * sizeof(GroupIconEntry));
  const auto* entries = reinterpret_cast<const GroupIconEntry*>(group + sizeof(GroupIconHeader));

  std::set<int> sizes;
  for (int i = 0; i < header->count; ++i) {
    const GroupIconEntry& entry = entries[i];
    const int size = entry.width == 0 ? 256 : entry.width;
    SCOPED_TRACE(std::to_string(size) + " px, icon " + std::to_string(entry.id));
    EXPECT_EQ(entry.width, entry.height);
    sizes.insert(size);
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entry.id), RT_ICON);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(SizeofResource(module, image), entry.bytes);
    auto* bits = static_cast<BYTE*>(LockResource(LoadResource(module, image)));
    HICON icon = CreateIconFromResourceEx(bits, SizeofResource(module, image), TRUE, 0x00030000,
                                          size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << "the image does not decode";
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 256}));
  FreeLibrary(module);
}

}  // namespace
