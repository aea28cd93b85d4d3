#pragma once

#include <string>

#include "backup/live_folders.h"
#include "platform/failure.h"
#include "platform/file_system.h"

// The cleanup's refusal to delete folder, for why. The log says "kept, why"; notices and the
// tooltip, which tell it after "kept a folder: ", say why alone (the failure's reason).
Failure KeptFolder(const std::string& folder, const std::string& why);

// Deletes everything inside the opened folder, leaves first, and leaves the folder itself.
// Works through the opened folders alone, never by a path again: a subfolder swapped for a
// link meanwhile is removed as a link, and what it points to is never touched. A folder opened
// on the way that is one of live is refused: nothing more is deleted and the refusal is raised.
// The first failure ends the emptying and is raised to the caller; what was already deleted
// stays deleted. Works without recursion, so a tree of any depth cannot exhaust the stack.
void CleanAllPath(OpenedFolder& folder, const LiveFolders& live);

// The same for the folder at sPath, which gains a trailing separator if it had none (the
// caller's text changes too).
void CleanAllPath(std::string& sPath, FileSystem& fs);
