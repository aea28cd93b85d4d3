#pragma once

#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Paths are native; helpers take paths relative to the folder.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const;

  // Writes content to a file, making missing parent folders.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string MakeFolder(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

// The content of a file, or "<missing>".
std::string ReadWhole(const std::string& path);

// A path written with "/" in the platform's own separators.
std::string Native(std::string path);

// Why a test that needs symbolic links was skipped.
inline constexpr const char kNoLinks[] = "this system cannot make symbolic links here";

// A settings file's text with both keys set.
std::string SettingsText(const std::string& backup_root, const std::string& database_folder);
