/*
 * Gives a test its own folder on the real disk and small helpers to fill and inspect it. The
 * constructor settles path_, on which the relative paths of the other methods are resolved, and
 * the destructor removes the tree.
 */
#include "temp_dir.h"

#include "files/settings.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / ("vrk-test-" + std::to_string(random()));
    // False means the folder existed already, so another number is tried and no two objects share
    // a folder. Other errors throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  // Errors are swallowed here, since an exception leaving a destructor would end the test process.
  std::error_code ignored;
  // Give back search and write permission that a test may have taken away, then remove.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder on the next increment, after its permissions are back. Links
    // are left out because the change would reach their target, perhaps outside this folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& relative) const {
  // An absolute argument would replace path_ instead of being added to it.
  return (fs::path(path_) / fs::path(relative).make_preferred()).string();
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  fs::path file = fs::path(*this / relative);
  fs::create_directories(file.parent_path());
  // Binary mode keeps line ends as given. The unnamed stream closes at the end of the statement,
  // before the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

std::string TempDir::MakeFolder(const std::string& relative) const {
  fs::path folder = fs::path(*this / relative);
  fs::create_directories(folder);
  return folder.string();
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code ignored;
  // The link itself is looked at, so one whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(fs::path(*this / relative), ignored));
}

std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string SettingsText(const std::string& backup_root, const std::string& database_folder) {
  return std::string("[") + kSettingsSection + "]\r\n" +
         Settings::KeyName(Settings::Key::kBackupLocation) + "=" + backup_root + "\r\n" +
         Settings::KeyName(Settings::Key::kDatabaseLocation) + "=" + database_folder + "\r\n";
}
