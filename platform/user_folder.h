#pragma once

#include <string>

#include "platform/environment.h"

// The user's own folder for the program's files, whether or not it exists yet: Linux
// $XDG_CONFIG_HOME/vrk-auto-backup, else ~/.config/vrk-auto-backup; Windows
// %LOCALAPPDATA%\VRK Auto Backup. Empty when the system names no such place.
std::string UserFilesFolder(const Environment& environment);

// Whether this process can create files in folder: tried with a file made and removed again,
// since neither permissions (root, ACLs) nor a read-only mount can be told from outside.
bool CanCreateFilesIn(const std::string& folder);

// Where Windows' file virtualization kept the files that programs without a manifest wrote
// into folder: %LOCALAPPDATA%\VirtualStore\ and folder's path without its drive. Empty where
// there is none (other systems, or a folder not on a drive).
std::string VirtualStoreFolder(const std::string& folder, const Environment& environment);
