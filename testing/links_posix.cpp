/*
 * Links through symlink, which needs no folder flag and accepts a missing target.
 */
#include <unistd.h>

#include "links.h"

bool MakeLink(const std::string& target, const std::string& link, bool) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}
