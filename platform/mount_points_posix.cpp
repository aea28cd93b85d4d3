#include <string_view>

#include "platform/mount_points.h"

namespace {

std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view Parent(std::string_view path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string_view::npos) return "";
  return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

bool IsRemovableMountPoint(const std::string& path) {
  // Desktops mount drives at /media/NAME, /media/USER/NAME or /run/media/USER/NAME; people
  // mount them by hand at /mnt/NAME.
  std::string_view parent = Parent(WithoutTrailingSlashes(path));
  if (parent == "/media" || parent == "/mnt") return true;
  std::string_view grandparent = Parent(parent);
  return grandparent == "/media" || grandparent == "/run/media";
}
