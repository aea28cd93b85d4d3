/*
 * Finds the user's folder from the environment, falling back to the password database, and tests
 * whether a folder is writable by making a file in it. InstalledProgramsFolders and
 * VirtualStoreFolder have fixed answers here.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <random>

#include "platform/path.h"
#include "platform/user_folder.h"

std::string UserFilesFolder(const Environment& environment) {
  // Relative values are to be ignored, as if unset.
  std::string config = environment.Get("XDG_CONFIG_HOME").value_or("");
  if (config.empty() || config.front() != '/') {
    std::string home = environment.Get("HOME").value_or("");
    if (home.empty() || home.front() != '/') {
      // Reached when HOME is unset, empty or relative; getpwuid returns null for a user without an
      // entry.
      struct passwd* entry = getpwuid(getuid());
      home = entry && entry->pw_dir ? entry->pw_dir : "";
    }
    if (home.empty()) return "";
    config = JoinPath(home, ".config");
  }
  return JoinPath(config, "vrk-auto-backup");
}

std::vector<std::string> InstalledProgramsFolders(const Environment&) {
  return {"/usr"};
}

bool CanCreateFilesIn(const std::string& folder) {
  std::string probe = JoinPath(folder, ".vrk-write-test-" + std::to_string(getpid()) + "-" +
                                           std::to_string(std::random_device()()));
  // O_EXCL makes the call fail on an existing name, even a link, so the unlink below removes only
  // the probe made here.
  int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string VirtualStoreFolder(const std::string&, const Environment&) {
  return "";
}
