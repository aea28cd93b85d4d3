#pragma once

#include <optional>
#include <string>

#include "platform/failure.h"

// Starting the program when the user logs in: one entry per user, which the desktop session
// starts. Linux: the desktop entry "vrk-auto-backup.desktop" in $XDG_CONFIG_HOME/autostart,
// else ~/.config/autostart. Windows: the shortcut "VRK Auto Backup.lnk" in the user's Startup
// folder; the calling thread must have initialised COM.

// Where the entry is kept, whether or not it exists; empty when the system names no such place.
std::string StartAtLoginEntry();

// Whether the entry exists and starts executable (an absolute path). An entry of that name
// that starts another program, or that the session is told to skip, does not count.
bool StartsAtLogin(const std::string& executable);

// On: writes the entry so that it starts executable, replacing one that starts another
// program (there is one entry per user, and the copy the user turned it on in wins). Off:
// removes the entry when it starts executable and leaves another program's entry alone.
// The failure when the entry could not be written or removed.
std::optional<Failure> SetStartAtLogin(const std::string& executable, bool on);
