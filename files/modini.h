#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

// Reading and writing single values of a profile (INI) file as Windows' profile-string
// functions read them: names match without regard to case, blanks around names and values are
// ignored, a value in a pair of quotes loses them, runs of CR and LF end lines, a section
// header is "[" up to the line's last "]" (blanks inside ignored), the first of duplicate
// sections or keys wins (a key without "=" counts and holds the empty text), lines before any
// section belong to none. A NUL ends a section's or key's name where it stands, as the profile
// functions keep names as NUL-terminated strings; other control characters are text like any
// other. Files are UTF-16 (either byte order) or UTF-8 when they start with a byte order mark,
// UTF-8 when they are valid UTF-8, else in the system's code page; a DOS end-of-file mark (^Z)
// is a blank, and NULs after the text are padding. Only a file that holds no text at all (see
// DecodeProfile) is refused. Values are read in full. Every call reads the file anew; nothing
// is cached.

// The value of key in section, in full, or the empty text when the file, section or key is
// missing, or the file cannot be read or is no text file. A NUL in a value is kept with the
// rest of the value after it, where the profile functions would end the value: it was cut
// short for them, and the caller can tell. Never creates the file.
std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& file, FileSystem& fs = RealFileSystem());

// Sets key in section to value and replaces the file atomically. Only the bytes of the old
// value change: the key keeps its spelling and the blanks around its "=", every other line
// keeps its bytes, the file its line ends and its encoding (see EditProfile for the value's).
// A new key goes after the last line of its section, a new section at the end of the text
// (before the NULs and ^Z marks that end it), each on lines of their own with the line end
// the file uses. Creates the file and the section as needed. A value that the file's encoding
// cannot hold so that Windows' profile functions read it as written (see EditProfile) makes
// the file UTF-16 as a whole. Returns the failure when the file could not be read, holds no
// text or could not be written, the value cannot be stored on one line or is longer than any
// folder path, or the file would hold no text with it (see DecodeProfile); nothing when the
// value was stored. What is written is first read back as the reader reads it.
std::optional<Failure> WriteIniValue(const std::string& section, const std::string& key,
                                     const std::string& value, const std::string& file,
                                     FileSystem& fs = RealFileSystem());

// ReadIniValue and WriteIniValue on a file's bytes held in memory (bytes "" for a missing
// file). WithIniValue returns the bytes WriteIniValue writes, or raises the failure it returns,
// naming file in it.
std::string IniValueIn(const std::string& bytes, const std::string& section,
                       const std::string& key);
std::string WithIniValue(const std::string& bytes, const std::string& section,
                         const std::string& key, const std::string& value, const std::string& file);

// Why the file at path cannot be read as a profile file (it could not be read, or holds no
// text); nothing when it can be read or does not exist.
std::optional<Failure> IniFileProblem(const std::string& file, FileSystem& fs = RealFileSystem());

// No folder path is longer than this on any platform the program runs on: WriteIniValue refuses
// a longer value, and a longer one read is no folder to use.
inline constexpr size_t kLongestIniValue = 32767;

// True when text holds a character below space other than tab. A line end or a NUL cannot
// be stored in a value at all; the others could, but no folder path holds one on Windows, and
// a path that carries terminal escapes or bells into the log and the window is none the program
// will use.
bool HoldsControlCharacter(std::string_view text);
