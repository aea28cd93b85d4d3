#pragma once

#include <string>

// The name that stands for one running program among the programs of one user: starts that
// pass the same text share it, starts that pass two texts do not. The caller passes what
// tells its program apart, such as the identity of its lock file (see InstanceLock), since
// two spellings of one folder are one program. Made of letters, digits and "-" only, so it
// is a valid file name, local socket name and kernel object name anywhere.
std::string InstanceKey(const std::string& identity);
