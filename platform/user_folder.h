#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

// The user's own folder for the program's files, whether or not it exists yet: Linux
// $XDG_CONFIG_HOME/vrk-auto-backup, else ~/.config/vrk-auto-backup; Windows
// %LOCALAPPDATA%\VRK Auto Backup. Empty when the system names no such place.
std::string UserFilesFolder(const Environment& environment);

// The folders that installed programs lie in: Linux /usr (packages install /usr/bin, and /bin
// is a link to it); Windows %ProgramFiles%, %ProgramFiles(x86)% and %ProgramW6432%, those that
// are set. A program in one of them, or in a folder inside one, keeps no files of its own there.
std::vector<std::string> InstalledProgramsFolders(const Environment& environment);

// Whether this process can create files in folder: tried with a file made and removed again,
// since neither permissions (root, ACLs) nor a read-only mount can be told from outside.
bool CanCreateFilesIn(const std::string& folder);

// Where Windows' file virtualization kept the files that programs without a manifest wrote
// into folder: %LOCALAPPDATA%\VirtualStore\ and folder's path without its drive. Empty where
// there is none (other systems, or a folder not on a drive).
std::string VirtualStoreFolder(const std::string& folder, const Environment& environment);
