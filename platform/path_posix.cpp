/*
 * Supplies the '/' separator and finds the executable's folder through /proc.
 */
#include <limits.h>
#include <unistd.h>

#include <vector>

#include "platform/path.h"

char PathSeparator() {
  return '/';
}

std::string ProgramFolder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return ".";
    // readlink cuts a long target without an error, so a completely full buffer counts as cut and
    // is doubled.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string exe(buffer.data(), static_cast<size_t>(n));
      size_t cut = exe.find_last_of('/');
      return cut == 0 ? "/" : exe.substr(0, cut);
    }
    buffer.resize(buffer.size() * 2);
  }
}
