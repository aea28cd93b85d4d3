#pragma once

#include <optional>
#include <string>

// How the bytes of a profile (INI) file hold its text, and the conversions to and from the
// program's UTF-8.
enum class ProfileEncoding {
  kCodePage,  // no byte order mark and not valid UTF-8: the system's code page
  kUtf8,      // valid UTF-8 without a byte order mark
  kUtf8Bom,
  kUtf16Le,  // with its byte order mark, as Notepad saves "Unicode"
  kUtf16Be,
};

struct ProfileText {
  ProfileEncoding encoding;
  std::string text;  // UTF-8, without the byte order mark and the NULs after the text
};

// The text of a file's bytes; std::nullopt when they hold no text: control characters other
// than blanks and line ends, or NULs before the end of the text.
std::optional<ProfileText> DecodeProfile(const std::string& bytes);

// The bytes for text in encoding. A file in the code page, or in UTF-8 without a mark, is
// written in the code page while every character fits (older versions read it so), else in
// UTF-8 with a byte order mark; the others keep their encoding.
std::string EncodeProfile(const std::string& text, ProfileEncoding encoding);

// The blanks of a profile line: space, tab, vertical tab, form feed and the DOS end-of-file
// mark ^Z.
bool IsProfileBlank(char c);
