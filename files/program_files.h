#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"

// Where the program keeps "settings.ini" and "errorlog.txt": its own folder, or the user's own
// folder for the program when it is installed (in /usr, or in Program Files; see
// InstalledProgramsFolders) or its folder cannot be written. Decided once at start.
class ProgramFiles {
 public:
  // The files in the program folder itself. Not explicit: a program folder names such a set.
  ProgramFiles(std::string program_folder);

  // The program folder when the program is not installed and this process can create files in
  // it. Else the user's folder, whoever runs the program (root too), into which a settings
  // file left by older versions is carried over when the user's folder has none yet: the one
  // Windows' file virtualization kept for them, else the one beside the program. Without a
  // user folder the files stay in the program folder. The user's folder is found through
  // environment.
  static ProgramFiles Decide(FileSystem& fs, const Environment& environment,
                             const std::string& program_folder);

  // Whether the program folder is inside a folder of installed programs, by identity: whatever
  // path reaches it (links, bind mounts of other folders into one).
  static bool IsInstalled(FileSystem& fs, const Environment& environment,
                          const std::string& program_folder);

  // The folder of the executable.
  const std::string& program_folder() const { return program_folder_; }
  // The backup root the cleanup uses while none is chosen: "Backups" in the program folder, or
  // in the user's folder for an installed program, which keeps nothing beside itself.
  const std::string& default_backup_root() const { return default_backup_root_; }
  // The folder of "settings.ini" and "errorlog.txt".
  const std::string& folder() const { return folder_; }
  // A settings file to read while folder() holds none: the older one that could not be
  // carried over. Empty when there is none.
  const std::string& settings_fallback() const { return settings_fallback_; }

  // Why this start is told that other users can write folder() (see OthersCanWrite): they can
  // change or remove the settings there, and plant names, which are never followed or written
  // through. Nothing when only this user can. The folder is used all the same: refusing it
  // would end the backups of the shared setups that rely on it.
  std::optional<Failure> OpenToOthers() const;

  // Makes folder() when it is the user's folder and missing; the program folder is never made.
  void MakeFolder(FileSystem& fs) const;
  // Copies settings_fallback(), byte for byte, to the settings file of folder() when that is
  // missing, so that later choices land in the copy instead of being shadowed by the older
  // file. The failure when it could not be copied.
  std::optional<Failure> CarryOverSettings(FileSystem& fs) const;

 private:
  ProgramFiles(std::string program_folder, std::string folder, std::string settings_fallback,
               bool installed);

  std::string program_folder_;
  std::string folder_;
  std::string settings_fallback_;
  std::string default_backup_root_;
};
