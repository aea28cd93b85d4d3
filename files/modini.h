#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

// Reading and writing single values of a profile (INI) file, compatible with files that
// Windows' profile-string functions wrote: names match without regard to case, spaces around
// names and values are ignored, a value in a pair of quotes loses them, ";" starts a comment,
// CR LF and LF both end lines, the first of duplicate sections or keys wins, a UTF-8 byte order
// mark is skipped. Every call reads the file anew; nothing is cached.

// The value of key in section, or the empty text when the file, section or key is missing,
// the file cannot be read or is no text file of a sensible size, or the value is too long to
// be a path. Never creates the file.
std::string ReadIniValue(const std::string& section, const std::string& key,
                         const std::string& file, FileSystem& fs = RealFileSystem());

// Sets key in section to value, keeping every other line of the file, and replaces the file
// atomically. Creates the file and the section as needed. Returns the failure when the file
// could not be read, parsed or written, or the value cannot be stored on one line; nothing
// when the value was stored.
std::optional<Failure> WriteIniValue(const std::string& section, const std::string& key,
                                     const std::string& value, const std::string& file,
                                     FileSystem& fs = RealFileSystem());

// The same on the text of a file, for the two functions above.
std::string FindIniValue(const std::string& content, const std::string& section,
                         const std::string& key);
std::string SetIniValue(const std::string& content, const std::string& section,
                        const std::string& key, const std::string& value);
