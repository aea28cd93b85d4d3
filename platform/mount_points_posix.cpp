#include "platform/mount_points.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/path.h"

bool IsRemovableMountPoint(const std::string& path) {
  // Desktops mount drives at /media/NAME, /media/USER/NAME or /run/media/USER/NAME; people
  // mount them by hand at /mnt/NAME.
  const std::string parent = ParentFolder(path);
  if (parent == "/media" || parent == "/mnt") return true;
  const std::string grandparent = ParentFolder(parent);
  return grandparent == "/media" || grandparent == "/run/media";
}

namespace {

// A mountinfo text with its octal escapes ("\\040" for a space) undone.
std::string Unescaped(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '\\' && i + 3 < text.size() &&
                        text.find_first_not_of("01234567", i + 1) >= i + 4;
    if (escape) {
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// One line of /proc/self/mountinfo; its texts as the kernel escapes them, but for path.
struct Mount {
  dev_t device;
  std::string mount_point;
  std::string path;  // the mount point unescaped
  std::string type;
  std::string source;
};

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source ...
    std::istringstream fields(line);
    std::string id, parent, numbers, root, options, field;
    Mount mount;
    if (!(fields >> id >> parent >> numbers >> root >> mount.mount_point >> options)) continue;
    while (fields >> field && field != "-") {
    }
    unsigned major_number = 0, minor_number = 0;
    if (!(fields >> mount.type >> mount.source) ||
        std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) != 2)
      continue;
    mount.device = makedev(major_number, minor_number);
    mount.path = Unescaped(mount.mount_point);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// The mount of the file system with this device number: its first, which a bind mount of it
// elsewhere follows, so the same file system reads the same wherever it is reached. A btrfs
// subvolume has a device number that no mount shows; then the deepest mount point that holds
// resolved.
std::optional<Mount> MountOf(dev_t device, const std::string& resolved) {
  std::optional<Mount> deepest;
  for (Mount& mount : ReadMounts()) {
    if (mount.device == device) return std::move(mount);
    // A later mount on the same point covers an earlier one.
    if (IsSameOrInside(resolved, mount.path) &&
        (!deepest || mount.path.size() >= deepest->path.size()))
      deepest = std::move(mount);
  }
  return deepest;
}

// The UUID under which udev names the block device with this number, if any.
std::optional<std::string> UuidOfDevice(dev_t device) {
  const char kFolder[] = "/dev/disk/by-uuid";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(kFolder), closedir);
  if (!dir) return std::nullopt;
  while (dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat device_stat;
    if (stat((std::string(kFolder) + "/" + name).c_str(), &device_stat) == 0 &&
        S_ISBLK(device_stat.st_mode) && device_stat.st_rdev == device)
      return name;
  }
  return std::nullopt;
}

// Sources such as "tmpfs" or "none" are a word, not a place; a device, an image file or a
// network share ("server:/export", "//server/share") is.
bool NamesAPlace(const std::string& source) {
  return source.find('/') == 0 || source.find(':') != std::string::npos;
}

std::string IdentityOf(const Mount& mount) {
  // Block file systems carry their device's number, all others (and btrfs) an anonymous one;
  // the source names the device then.
  std::optional<std::string> uuid = UuidOfDevice(mount.device);
  struct stat source_stat;
  if (!uuid && stat(Unescaped(mount.source).c_str(), &source_stat) == 0 &&
      S_ISBLK(source_stat.st_mode))
    uuid = UuidOfDevice(source_stat.st_rdev);
  if (uuid) return "uuid:" + *uuid;
  return mount.type + ":" + (NamesAPlace(mount.source) ? mount.source : mount.mount_point);
}

}  // namespace

std::string VolumeOf(const std::string& path) {
  std::string existing = path;
  struct stat existing_stat;
  while (stat(existing.c_str(), &existing_stat) != 0) {
    std::string parent = ParentFolder(existing);
    if (parent.empty() || parent == existing) return "";
    existing = parent;
  }
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(existing.c_str(), nullptr), free);
  if (!resolved) return "";
  std::optional<Mount> mount = MountOf(existing_stat.st_dev, resolved.get());
  return mount ? IdentityOf(*mount) : "";
}
