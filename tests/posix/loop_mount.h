#pragma once
// File systems in image files on loop devices, and the extents of a file as its file system
// maps them: for the POSIX tests that need XFS, btrfs or ext4 of their own.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_shell.h"

// A file system of the given type in an image file, mounted on a loop device for the life of
// the object.
class LoopMount {
 public:
  LoopMount(const std::string& type, const std::string& image, const std::string& folder)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    if (!Run("command -v mkfs." + type)) {
      error_ = "mkfs." + type + " is not installed";
    } else if (!Run("truncate -s 512M " + Quoted(image) + " && mkfs." + type + " -q " +
                    Quoted(image))) {
      error_ = "mkfs." + type + " failed";
    } else if (!Run("mount -o loop " + Quoted(image) + " " + Quoted(folder))) {
      error_ = "cannot mount " + type + " on a loop device here";
    } else {
      mounted_ = true;
    }
  }
  ~LoopMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

// The extents of a file as the file system maps them; how many there are and how many of them
// it shares with another file.
struct Extents {
  int total = 0;
  int shared = 0;
  std::string error;
};
inline Extents ExtentsOf(const std::string& path) {
  Extents extents;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0, std::strerror(errno)};
  constexpr unsigned kMax = 512;
  std::vector<char> buffer(sizeof(fiemap) + kMax * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMax;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
    extents.error = std::strerror(errno);
  } else {
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      ++extents.total;
      if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) ++extents.shared;
    }
  }
  ::close(fd);
  return extents;
}

// Where the first byte of the file lies on its device (for a loop mount, in the image file);
// -1 with errno's text in error when the file system does not say.
inline std::int64_t PhysicalStart(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  std::vector<char> buffer(sizeof(fiemap) + sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = 1;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 1;
  std::int64_t physical = -1;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
    *error = std::strerror(errno);
  } else if (map->fm_mapped_extents != 1 || map->fm_extents[0].fe_logical != 0 ||
             (map->fm_extents[0].fe_flags &
              (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE))) {
    *error = "no plain extent at the start of the file";
  } else {
    physical = static_cast<std::int64_t>(map->fm_extents[0].fe_physical);
  }
  ::close(fd);
  return physical;
}
