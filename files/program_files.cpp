#include "files/program_files.h"

#include <algorithm>

#include "files/settings.h"
#include "platform/folder_access.h"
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

// The identity of the entry at path; nullopt when there is none to be had.
std::optional<FileId> IdentityOf(FileSystem& fs, const std::string& path) {
  FileId id;
  if (CatchFailure([&] { id = fs.Identity(path); })) return std::nullopt;
  return id;
}

// Whether folder or one of the folders above it, parent by parent, is one of ids.
bool WithinAny(FileSystem& fs, std::string folder, const std::vector<FileId>& ids) {
  while (!folder.empty()) {
    std::optional<FileId> id = IdentityOf(fs, folder);
    if (id && std::find(ids.begin(), ids.end(), *id) != ids.end()) return true;
    std::string parent = ParentFolder(folder);
    // "C:" alone names the working folder on drive C, not its root.
    if (!parent.empty() && parent.back() == ':') parent += PathSeparator();
    if (parent == folder) break;
    folder = std::move(parent);
  }
  return false;
}

}  // namespace

ProgramFiles::ProgramFiles(std::string program_folder)
    : ProgramFiles(program_folder, program_folder, "", false) {}

ProgramFiles::ProgramFiles(std::string program_folder, std::string folder,
                           std::string settings_fallback, bool installed)
    : program_folder_(std::move(program_folder)),
      folder_(std::move(folder)),
      settings_fallback_(std::move(settings_fallback)),
      default_backup_root_(JoinPath(installed ? folder_ : program_folder_, "Backups")) {}

bool ProgramFiles::IsInstalled(FileSystem& fs, const Environment& environment,
                               const std::string& program_folder) {
  std::vector<FileId> ids;
  for (const std::string& folder : InstalledProgramsFolders(environment))
    if (std::optional<FileId> id = IdentityOf(fs, folder)) ids.push_back(*id);
  if (ids.empty() || program_folder.empty()) return false;
  // Walked from the path with links, "." and ".." resolved, so that a link into /usr counts
  // and "/usr/../home" does not. A folder that is not there is walked as written.
  std::string resolved = program_folder;
  CatchFailure([&] { resolved = fs.ResolvedPath(program_folder); });
  return WithinAny(fs, resolved, ids);
}

ProgramFiles ProgramFiles::Decide(FileSystem& fs, const Environment& environment,
                                  const std::string& program_folder) {
  const bool installed = IsInstalled(fs, environment, program_folder);
  if (!installed && CanCreateFilesIn(program_folder)) return ProgramFiles(program_folder);
  std::string user = UserFilesFolder(environment);
  if (user.empty()) return ProgramFiles(program_folder);

  std::string settings = JoinPath(user, kSettingsFileName);
  if (IsFile(fs, settings)) return ProgramFiles(program_folder, user, "", installed);
  // What older versions saw under virtualization shadowed the file beside the program.
  std::string older;
  std::string virtual_store = VirtualStoreFolder(program_folder, environment);
  if (!virtual_store.empty() && IsFile(fs, JoinPath(virtual_store, kSettingsFileName)))
    older = JoinPath(virtual_store, kSettingsFileName);
  else if (IsFile(fs, JoinPath(program_folder, kSettingsFileName)))
    older = JoinPath(program_folder, kSettingsFileName);
  if (older.empty()) return ProgramFiles(program_folder, user, "", installed);

  // Carried over once: from then on the user's folder holds a settings file of its own.
  ProgramFiles files(program_folder, user, older, installed);
  if (!files.CarryOverSettings(fs)) files.settings_fallback_.clear();
  return files;
}

std::optional<Failure> ProgramFiles::OpenToOthers() const {
  const std::string why = OthersCanWrite(folder_);
  if (why.empty()) return std::nullopt;
  return ProgramFailure("Check folder", {folder_}, SystemError::kAccessDenied,
                        "other users can change the settings there, since " + why,
                        "links and files of others there are never followed or written to");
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
