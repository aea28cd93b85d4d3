#pragma once

#include <string>

#include "platform/file_system.h"

// Deletes everything inside the folder sPath, leaves first, and leaves the folder itself.
// sPath gains a trailing separator if it had none (the caller's text changes too). Links are
// removed as links and never followed. The first failure ends the emptying and is raised to
// the caller; what was already deleted stays deleted. Works without recursion, so a tree of
// any depth cannot exhaust the stack.
void CleanAllPath(std::string& sPath, FileSystem& fs);
