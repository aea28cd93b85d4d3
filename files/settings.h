#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/program_files.h"
#include "platform/file_system.h"

// The program's settings: "settings.ini" in the folder of the program's files (see
// ProgramFiles), section "main". The only place that names the file and its keys.
class Settings {
 public:
  // kCatchUpAtStart holds "1" when a night missed while the program was not running is
  // backed up at its start, "0" or nothing when not; older versions ignore the key.
  // kBackupVolume holds the volume the backup root was chosen on (see BackupVolumeSetting);
  // older versions ignore it too. kCheckedLast holds the folder name of the kept copy that the
  // nightly check read last, where the next night's check goes on from, and kCheckRoundEnd that
  // of the newest kept copy when the check's round began, where that round ends; older
  // versions ignore them as well.
  enum class Key {
    kBackupLocation,
    kDatabaseLocation,
    kCatchUpAtStart,
    kBackupVolume,
    kCheckedLast,
    kCheckRoundEnd
  };

  Settings(FileSystem& fs, const ProgramFiles& files);

  // The stored value, or "" when the file, the section or the key is missing or unreadable,
  // or the value holds a control character or is longer than any folder path (see
  // Unreadable).
  std::string Read(Key key) const;
  // Stores value under key. A settings file that exists but cannot be read is never
  // overwritten: it is renamed to a free name beside it ("settings.ini.unreadable", else
  // "settings.ini.unreadable-2", ...) and a new file takes its place. Returns what the error
  // log should hold: the renaming and the new file, or the failure to store the value; nothing
  // when the value was simply stored.
  std::vector<Failure> Write(Key key, const std::string& value) const;
  // Why the settings file that exists cannot be read, or why one of its values is not used;
  // nothing when all is well or there is no file.
  std::optional<Failure> Unreadable() const;

  const std::string& path() const { return path_; }

  static const char* KeyName(Key key);

 private:
  // The file to read: the one of the program's files, or the older one while it is missing.
  std::string ReadPath() const;
  // Renames the unreadable file out of the way; true when it did. Appends what happened to log.
  bool SetAside(const Failure& unreadable, std::vector<Failure>& log) const;

  FileSystem& fs_;
  ProgramFiles files_;
  std::string path_;
};

// The value of Settings::Key::kBackupVolume for a backup root chosen on volume (see VolumeOf):
// the volume, one space, the root. It names the root so that a root changed by hand, or by an
// older version, is never held to the volume of the one before. "" when volume is "".
std::string BackupVolumeSetting(const std::string& volume, const std::string& root);
// The volume that the value of Settings::Key::kBackupVolume says root was chosen on; "" when
// it names none, or names it for another root.
std::string BackupVolumeFor(const std::string& setting, const std::string& root);

inline constexpr const char kSettingsFileName[] = "settings.ini";
inline constexpr const char kSettingsSection[] = "main";
// The name an unreadable settings file is kept under.
inline constexpr const char kUnreadableSettingsFileName[] = "settings.ini.unreadable";
