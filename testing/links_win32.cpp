#include <windows.h>

#include "links.h"
#include "platform/win32_text.h"

bool MakeLink(const std::string& target, const std::string& link, bool folder) {
  // Unprivileged creation needs developer mode on Windows 10 and later; older systems and
  // Wine ignore the flag or refuse it, so try both ways.
  DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  std::wstring to = ApiPath(target), at = ApiPath(link);
  if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), flags | 0x2) &&
      !CreateSymbolicLinkW(at.c_str(), to.c_str(), flags))
    return false;
  // Some systems report success without making anything.
  DWORD attributes = GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
