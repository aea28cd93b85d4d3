#pragma once

#include <string>

// True when path names a folder where the system mounts removable drives: a missing folder
// there means a drive that is not connected, not a folder to make.
bool IsRemovableMountPoint(const std::string& path);

// Which volume (mounted file system) holds path, or would hold it if it were made: that of its
// nearest folder that exists. The text names the volume itself, not where it is mounted, where
// the system gives such a name, so that it stays the same across mounts and restarts and
// another drive at the same place reads differently. "" when it cannot be told.
//
// Linux: "uuid:" and the file system's UUID where /dev/disk/by-uuid names its device; else the
// file-system type, ":" and the mount's source when that names a place (a device, a file, a
// network share); else the type, ":" and the mount point (a tmpfs, whose source is just a word).
// Fields keep the escapes of /proc/self/mountinfo, so the text holds no blanks.
// Windows: the volume GUID path, "\\?\Volume{...}\"; "" for a network share.
std::string VolumeOf(const std::string& path);
