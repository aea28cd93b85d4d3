#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/file_system.h"

// Starting the program when the user logs in: an entry that the desktop session starts.
// Linux: the desktop entry "vrk-auto-backup.desktop" in $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart, one per user. Windows: a shortcut in the user's Startup folder, one per
// program folder: "VRK Auto Backup.lnk" for the first, "VRK Auto Backup (FOLDER).lnk" for
// programs in other folders, FOLDER being the name of the program's folder; the calling thread
// must have initialised COM. Linux finds the folder through environment and reads and writes
// the entry through fs; Windows asks the shell and uses neither.

// Where the entry of the first program is kept, whether or not it exists; empty when the
// system names no such place.
std::string StartAtLoginEntry(const Environment& environment = ProcessEnvironment());

// Whether an entry exists that starts executable (an absolute path; on Windows the same file
// by any spelling). An entry that starts another program, or that the session is told to
// skip, does not count; on Linux neither does one whose Exec line cannot be read for sure or
// whose TryExec names another file.
bool StartsAtLogin(const std::string& executable,
                   const Environment& environment = ProcessEnvironment(),
                   FileSystem& fs = RealFileSystem());

// On: writes the entry so that it starts executable. Linux: with TryExec naming executable,
// so that a program removed leaves an entry the session skips; replacing one that starts
// another program (there is one entry per user, and the copy the user turned it on in wins);
// refused, with the entry left as it was, for a path no entry can start (not UTF-8, holding a
// "%" or a line end). Windows:
// another program folder's shortcut stays; one whose program is gone from a drive that is
// there may be replaced. Off: removes the entries that start executable and leaves another
// program's alone. The failure when the entry could not be written or removed, or would not
// read back as starting executable.
std::optional<Failure> SetStartAtLogin(const std::string& executable, bool on,
                                       const Environment& environment = ProcessEnvironment(),
                                       FileSystem& fs = RealFileSystem());
