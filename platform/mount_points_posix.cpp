#include "platform/mount_points.h"

#include "platform/path.h"

bool IsRemovableMountPoint(const std::string& path) {
  // Desktops mount drives at /media/NAME, /media/USER/NAME or /run/media/USER/NAME; people
  // mount them by hand at /mnt/NAME.
  const std::string parent = ParentFolder(path);
  if (parent == "/media" || parent == "/mnt") return true;
  const std::string grandparent = ParentFolder(parent);
  return grandparent == "/media" || grandparent == "/run/media";
}
