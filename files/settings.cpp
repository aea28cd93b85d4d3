#include "files/settings.h"

#include "files/modini.h"
#include "platform/path.h"

namespace {

// Renaming tries this many names before it gives up.
constexpr int kSetAsideNames = 100;

// The keys whose values Unreadable() looks at: every key of the file.
constexpr Settings::Key kKeys[] = {Settings::Key::kBackupLocation, Settings::Key::kDatabaseLocation,
                                   Settings::Key::kCatchUpAtStart, Settings::Key::kBackupVolume,
                                   Settings::Key::kCheckedLast,    Settings::Key::kCheckRoundEnd};

}  // namespace

Settings::Settings(FileSystem& fs, const ProgramFiles& files)
    : fs_(fs), files_(files), path_(JoinPath(files.folder(), kSettingsFileName)) {}

const char* Settings::KeyName(Key key) {
  switch (key) {
    case Key::kBackupLocation:
      return "backuplocation";
    case Key::kCatchUpAtStart:
      return "catchupatstart";
    case Key::kBackupVolume:
      return "backupvolume";
    case Key::kCheckedLast:
      return "checkedlast";
    case Key::kCheckRoundEnd:
      return "checkroundend";
    case Key::kDatabaseLocation:
      break;
  }
  return "databaselocation";
}

// The fallback is used only when path_ is known to be missing. Kind starts as a file, so a failed
// lookup still yields path_.
std::string Settings::ReadPath() const {
  if (files_.settings_fallback().empty()) return path_;
  EntryKind kind = EntryKind::kFile;
  CatchFailure([&] { kind = fs_.Kind(path_); });
  return kind == EntryKind::kMissing ? files_.settings_fallback() : path_;
}

namespace {

// Why a value read is not used; nothing when it can be.
std::optional<std::string> Unusable(const std::string& value) {
  if (HoldsControlCharacter(value)) return "holds a control character";
  if (value.size() > kLongestIniValue)
    return "is " + std::to_string(value.size()) + " characters long, longer than any folder path";
  return std::nullopt;
}

}  // namespace

std::string Settings::Read(Key key) const {
  std::string value = ReadIniValue(kSettingsSection, KeyName(key), ReadPath(), fs_);
  return Unusable(value) ? "" : value;
}

std::optional<Failure> Settings::Unreadable() const {
  const std::string file = ReadPath();
  if (std::optional<Failure> problem = IniFileProblem(file, fs_)) return problem;
  for (Key key : kKeys)
    if (std::optional<std::string> why =
            Unusable(ReadIniValue(kSettingsSection, KeyName(key), file, fs_)))
      return ProgramFailure(
          "Read settings", {file}, SystemError::kInvalidData,
          "the value of \"" + std::string(KeyName(key)) + "\" " + *why + " and is not used");
  return std::nullopt;
}

bool Settings::SetAside(const Failure& unreadable, std::vector<Failure>& log) const {
  // The first name has no number and later ones count from 2, so the third try ends in "-3". Names
  // already taken are skipped, which keeps files set aside earlier.
  for (int i = 1; i <= kSetAsideNames; ++i) {
    std::string name = kUnreadableSettingsFileName;
    if (i > 1) {
      name += '-';
      name += std::to_string(i);
    }
    std::string kept = JoinPath(files_.folder(), name);
    EntryKind kind = EntryKind::kFile;
    std::optional<Failure> failure = CatchFailure([&] { kind = fs_.Kind(kept); });
    if (!failure && kind != EntryKind::kMissing) continue;
    if (!failure) failure = CatchFailure([&] { fs_.Rename(path_, kept); });
    if (failure) {
      log.push_back(*failure);
      return false;
    }
    // The entry carries over the number, kind and reason of the read failure, so the log says why
    // the file was moved.
    log.push_back(Failure("Set aside settings", unreadable.number,
                          "Set aside settings \"" + path_ + "\": " + unreadable.description +
                              "; kept as \"" + kept + "\"",
                          unreadable.kind, unreadable.reason, unreadable.os_text, {path_, kept}));
    return true;
  }
  const std::string reason = "no free name to keep it under";
  log.push_back(
      Failure("Set aside settings", SystemErrorNumber(SystemError::kAlreadyExists),
              "Set aside settings \"" + path_ + "\": " + unreadable.description + "; " + reason,
              SystemError::kAlreadyExists, reason, {}, {path_}));
  return false;
}

// A log with entries does not mean that the value was lost: setting a file aside adds entries even
// when the write then succeeds.
std::vector<Failure> Settings::Write(Key key, const std::string& value) const {
  std::vector<Failure> log;
  // An older file that could not be carried over at start is tried again, so that the other
  // key is not lost; when it still cannot be, the write below reports why.
  files_.CarryOverSettings(fs_);
  // An unreadable file would refuse every choice; one that another program holds for now is
  // left for a later try.
  std::optional<Failure> unreadable = IniFileProblem(path_, fs_);
  // SetAside runs last in this chain, since it renames the file. Once it has, WriteIniValue finds
  // no file and starts from an empty text.
  bool set_aside =
      unreadable && !IsInUseByAnotherProgram(*unreadable) && SetAside(*unreadable, log);
  std::optional<Failure> failure = CatchFailure([&] { files_.MakeFolder(fs_); });
  if (!failure) failure = WriteIniValue(kSettingsSection, KeyName(key), value, path_, fs_);
  if (failure) {
    log.push_back(*failure);
  } else if (set_aside) {
    log.push_back(Failure("Write settings", 0,
                          "Write settings \"" + path_ +
                              "\": a new settings file took the place of the unreadable one",
                          SystemError::kOther,
                          "a new settings file took the place of the unreadable one", {}, {path_}));
  }
  return log;
}

// Volume "V1" and root "D:\My Files" give "V1 D:\My Files". The root may hold blanks, as only the
// first blank separates.
std::string BackupVolumeSetting(const std::string& volume, const std::string& root) {
  // A volume's name holds no blank (see VolumeOf), so the first one ends it.
  if (volume.empty() || volume.find(' ') != std::string::npos) return "";
  return volume + " " + root;
}

// The volume counts only for the very root it was stored with, compared case-sensitively. In "V1
// D:\My Files" the blank is at 2, the text from 3 on must equal root, and "V1" is returned.
std::string BackupVolumeFor(const std::string& setting, const std::string& root) {
  const size_t blank = setting.find(' ');
  if (blank == std::string::npos || blank == 0 ||
      setting.compare(blank + 1, std::string::npos, root) != 0)
    return "";
  return setting.substr(0, blank);
}
