#pragma once

#include <string>

// Makes a symbolic link at link pointing to target (a folder when folder is true). False when
// this system or its user cannot make links; tests then skip and say so.
bool MakeLink(const std::string& target, const std::string& link, bool folder);
