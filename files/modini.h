#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

// Reading and writing single values of a profile (INI) file as Windows' profile-string
// functions read them: names match without regard to case, blanks around names and values are
// ignored, a value in a pair of quotes loses them, runs of CR and LF end lines, a section
// header is "[" up to the line's last "]" (blanks inside ignored), the first of duplicate sections
// or keys wins (a key without "=" counts and holds the empty text), lines before any section belong
// to none. Files are UTF-16 (either byte order) or UTF-8 when they start with a byte order mark,
// UTF-8 when they are valid UTF-8, else in the system's code page; a DOS end-of-file mark (^Z) is a
// blank, and NULs after the text are padding. Values are read in full. Every call reads the
// file anew; nothing is cached.

// The value of key in section, or the empty text when the file, section or key is missing,
// the file cannot be read or is no text file, or the value is too long to be a path. Never
// creates the file.
std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& file, FileSystem& fs = RealFileSystem());

// Sets key in section to value, keeping every other line of the file, its line ends and its
// encoding (UTF-16 stays UTF-16 in its byte order; a file in the code page becomes UTF-8 with
// a byte order mark only when a character has no place in the code page), and replaces the
// file atomically. Creates the file and the section as needed. Returns the failure when the
// file could not be read, parsed or written, or the value cannot be stored on one line;
// nothing when the value was stored.
std::optional<Failure> WriteIniValue(const std::string& section, const std::string& key,
                                     const std::string& value, const std::string& file,
                                     FileSystem& fs = RealFileSystem());

// Why the file at path cannot be read as a profile file (it could not be read, or holds no
// text); nothing when it can be read or does not exist.
std::optional<Failure> IniFileProblem(const std::string& file, FileSystem& fs = RealFileSystem());

// The same on the text of a file (UTF-8, after its byte order mark), for the functions above.
std::string FindIniValue(const std::string& content, const std::string& section,
                         const std::string& key);
std::string SetIniValue(const std::string& content, const std::string& section,
                        const std::string& key, const std::string& value);
