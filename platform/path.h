#pragma once

#include <string>

// The native path separator: '/' on POSIX, '\\' on Windows.
char PathSeparator();

bool EndsWithSeparator(const std::string& path);

// Joins a folder and a name with exactly one separator between them. An empty folder yields
// the name at the top of the file system, as plain concatenation with a separator would.
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder that holds path, trailing separators ignored: "/a/b" for "/a/b/c", "/" for "/c",
// "E:" for "E:\\c"; "" for a name without a folder.
std::string ParentFolder(const std::string& path);

// The last component of a path, ignoring one trailing separator.
std::string BaseName(const std::string& path);

// The folder that holds the program's own executable, without a trailing separator.
std::string ProgramFolder();
