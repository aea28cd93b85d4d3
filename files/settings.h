#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

// The program's settings: "settings.ini" in the program folder, section "main". The only
// place that names the file and its keys.
class Settings {
 public:
  enum class Key { kBackupLocation, kDatabaseLocation };

  Settings(FileSystem& fs, const std::string& program_folder);

  // The stored value, or "" when the file, the section or the key is missing or unreadable.
  std::string Read(Key key) const;
  // Stores value under key; the failure when it could not be stored.
  std::optional<Failure> Write(Key key, const std::string& value) const;

  const std::string& path() const { return path_; }

  static const char* KeyName(Key key);

 private:
  FileSystem& fs_;
  std::string path_;
};

inline constexpr const char kSettingsFileName[] = "settings.ini";
inline constexpr const char kSettingsSection[] = "main";
