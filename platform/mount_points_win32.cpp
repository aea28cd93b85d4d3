#include "platform/mount_points.h"

// A drive that is not connected has no root, so the parent of a folder on it is missing
// already; no folder names a mount point by itself.
bool IsRemovableMountPoint(const std::string&) {
  return false;
}
