#pragma once

#include <string>

// True when path names a folder where the system mounts removable drives: a missing folder
// there means a drive that is not connected, not a folder to make.
bool IsRemovableMountPoint(const std::string& path);
