#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_access.h"

std::string OthersCanWrite(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return "it belongs to another user (user id " + std::to_string(st.st_uid) + ")";
  // In a sticky folder others may add names, but never remove or rename this user's.
  if (st.st_mode & S_ISVTX) return "";
  if (st.st_mode & S_IWOTH) return "everyone can write it";
  if (st.st_mode & S_IWGRP) return "it is writable by its group";
  return "";
}
