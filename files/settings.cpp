#include "files/settings.h"

#include "files/modini.h"
#include "platform/path.h"

Settings::Settings(FileSystem& fs, const std::string& program_folder)
    : fs_(fs), path_(JoinPath(program_folder, kSettingsFileName)) {}

const char* Settings::KeyName(Key key) {
  switch (key) {
    case Key::kBackupLocation:
      return "backuplocation";
    case Key::kDatabaseLocation:
      break;
  }
  return "databaselocation";
}

std::string Settings::Read(Key key) const {
  return ReadIniValue(kSettingsSection, KeyName(key), path_, fs_);
}

std::optional<Failure> Settings::Write(Key key, const std::string& value) const {
  return WriteIniValue(kSettingsSection, KeyName(key), value, path_, fs_);
}
