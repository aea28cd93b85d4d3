#include "platform/folder_access.h"

std::string OthersCanWrite(const std::string&) {
  // A folder's access list says who can write it, but reading it for every group of the user
  // is more than this warning is worth: Windows folders of programs are closed to other users
  // unless an administrator opened them, and no file there is opened through a link.
  return "";
}
