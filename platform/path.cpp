/*
 * Splits and joins paths as plain text, without asking the disk, around the separator that
 * PathSeparator gives.
 */
#include "platform/path.h"

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && path.back() == PathSeparator();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (EndsWithSeparator(folder)) return folder + name;
  return folder + PathSeparator() + name;
}

std::string BaseName(const std::string& path) {
  std::string trimmed = path;
  if (trimmed.size() > 1 && EndsWithSeparator(trimmed)) trimmed.pop_back();
  size_t cut = trimmed.find_last_of(PathSeparator());
  return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

std::string ParentFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && EndsWithSeparator(trimmed)) trimmed.pop_back();
  size_t cut = trimmed.find_last_of(PathSeparator());
  if (cut == std::string::npos) return "";
  // The root keeps its separator: "/c" gives "/", and "/" gives itself, so a loop that climbs
  // folders must stop once the parent equals the path or is empty.
  return cut == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, cut);
}
