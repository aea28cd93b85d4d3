#pragma once

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"

// Where the program keeps "settings.ini" and "errorlog.txt": its own folder, or, when that
// cannot be written (installed by a package, or into Program Files), the user's own folder
// for the program. Decided once at start.
class ProgramFiles {
 public:
  // The files in the program folder itself. Not explicit: a program folder names such a set.
  ProgramFiles(std::string program_folder);

  // The program folder when this process can create files in it. Else the user's folder,
  // into which a settings file left by older versions is carried over when the user's folder
  // has none yet: the one Windows' file virtualization kept for them, else the one beside the
  // program. Without a user folder the files stay in the program folder. The user's folder is
  // found through environment.
  static ProgramFiles Decide(FileSystem& fs, const Environment& environment,
                             const std::string& program_folder);

  // The folder of the executable; the default backup root lies in it.
  const std::string& program_folder() const { return program_folder_; }
  // The folder of "settings.ini" and "errorlog.txt".
  const std::string& folder() const { return folder_; }
  // A settings file to read while folder() holds none: the older one that could not be
  // carried over. Empty when there is none.
  const std::string& settings_fallback() const { return settings_fallback_; }

  // Makes folder() when it is the user's folder and missing; the program folder is never made.
  void MakeFolder(FileSystem& fs) const;
  // Copies settings_fallback(), byte for byte, to the settings file of folder() when that is
  // missing, so that later choices land in the copy instead of being shadowed by the older
  // file. The failure when it could not be copied.
  std::optional<Failure> CarryOverSettings(FileSystem& fs) const;

 private:
  ProgramFiles(std::string program_folder, std::string folder, std::string settings_fallback);

  std::string program_folder_;
  std::string folder_;
  std::string settings_fallback_;
};
