#pragma once

#include <string>

// Why users other than this process's own can add, remove or rename entries in folder, in a
// few words ("it is writable by its group"); empty when only this user and the system's
// administrators can, or when that cannot be told. POSIX: a folder writable by its group or by
// everyone without the sticky bit, or one that belongs to another user than root or this one.
// Windows: always empty; its folders' access lists are not read.
std::string OthersCanWrite(const std::string& folder);
