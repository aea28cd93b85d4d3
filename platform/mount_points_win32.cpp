#include "platform/mount_points.h"

#include <vector>

#include "platform/path.h"
#include "platform/win32_text.h"

// A drive that is not connected has no root, so the parent of a folder on it is missing
// already; no folder names a mount point by itself.
bool IsRemovableMountPoint(const std::string&) {
  return false;
}

std::string VolumeOf(const std::string& path) {
  std::string existing = path;
  while (GetFileAttributesW(ApiPath(existing).c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::string parent = ParentFolder(existing);
    if (parent.empty() || parent == existing) return "";
    existing = parent;
  }
  std::wstring wide = ToWide(existing);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (wide.size() == 2 && wide[1] == L':') wide += L'\\';
  // The folder where the volume is mounted: a drive's root, or a folder a volume is mounted on.
  std::vector<wchar_t> mount_point(wide.size() + MAX_PATH + 1);
  if (!GetVolumePathNameW(wide.c_str(), mount_point.data(), static_cast<DWORD>(mount_point.size())))
    return "";
  // A network share has no volume name: it fails here, and nothing is told.
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumeNameForVolumeMountPointW(mount_point.data(), volume, MAX_PATH + 1)) return "";
  return ToUtf8(std::wstring(volume));
}
