/*
 * Chooses the folder for the settings file and brings an older settings file into it. Decide tries
 * the program folder first, then the user's folder, and copies at most one older file. When that
 * copy fails, settings_fallback_ keeps the older file's path, so it can still be read and
 * CarryOverSettings can be tried again.
 */
#include "files/program_files.h"

#include "files/settings.h"
#include "platform/path.h"
#include "platform/user_folder.h"

namespace {

// Settings files are small; one this large is not carried over.
constexpr std::uint64_t kMaxCarriedBytes = 64u << 20;

// A lookup that fails counts as no file, so Decide goes on to the next candidate instead of
// raising.
bool IsFile(FileSystem& fs, const std::string& path) {
  EntryKind kind = EntryKind::kMissing;
  if (CatchFailure([&] { kind = fs.Kind(path); })) return false;
  return kind == EntryKind::kFile;
}

}  // namespace

// Members initialize in declaration order, so program_folder_ copies the argument before folder_
// moves from it.
ProgramFiles::ProgramFiles(std::string program_folder)
    : program_folder_(program_folder), folder_(std::move(program_folder)) {}

ProgramFiles::ProgramFiles(std::string program_folder, std::string folder,
                           std::string settings_fallback)
    : program_folder_(std::move(program_folder)),
      folder_(std::move(folder)),
      settings_fallback_(std::move(settings_fallback)) {}

ProgramFiles ProgramFiles::Decide(FileSystem& fs, const Environment& environment,
                                  const std::string& program_folder) {
  if (CanCreateFilesIn(program_folder)) return ProgramFiles(program_folder);
  std::string user = UserFilesFolder(environment);
  if (user.empty()) return ProgramFiles(program_folder);

  std::string settings = JoinPath(user, kSettingsFileName);
  if (IsFile(fs, settings)) return ProgramFiles(program_folder, user, "");
  // What older versions saw under virtualization shadowed the file beside the program.
  std::string older;
  std::string virtual_store = VirtualStoreFolder(program_folder, environment);
  if (!virtual_store.empty() && IsFile(fs, JoinPath(virtual_store, kSettingsFileName)))
    older = JoinPath(virtual_store, kSettingsFileName);
  else if (IsFile(fs, JoinPath(program_folder, kSettingsFileName)))
    older = JoinPath(program_folder, kSettingsFileName);
  if (older.empty()) return ProgramFiles(program_folder, user, "");

  ProgramFiles files(program_folder, user, older);
  // No failure means the older file is no longer needed; after a failure its path stays, for
  // reading and a later try.
  if (!files.CarryOverSettings(fs)) files.settings_fallback_.clear();
  return files;
}

void ProgramFiles::MakeFolder(FileSystem& fs) const {
  if (folder_ != program_folder_) fs.MakeFolderPath(folder_);
}

std::optional<Failure> ProgramFiles::CarryOverSettings(FileSystem& fs) const {
  return CatchFailure([&] {
    std::string settings = JoinPath(folder_, kSettingsFileName);
    // An existing settings file is never replaced by the older one, so repeated calls do no harm.
    if (settings_fallback_.empty() || fs.Kind(settings) != EntryKind::kMissing) return;
    std::optional<std::string> content = fs.ReadFile(settings_fallback_, kMaxCarriedBytes);
    if (!content) return;
    MakeFolder(fs);
    fs.WriteFileAtomically(settings, *content);
  });
}
