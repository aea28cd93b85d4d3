#include "platform/text_encoding.h"

// File names and file contents are bytes here, and UTF-8 is the system's encoding: nothing to
// convert.
std::string CodePageToUtf8(const std::string& bytes) {
  return bytes;
}

std::optional<std::string> Utf8ToCodePage(const std::string& utf8) {
  return utf8;
}
