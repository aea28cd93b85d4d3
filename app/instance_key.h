#pragma once

#include <string>

// The name that stands for one program folder among the programs of one user: two starts
// from the same folder share it, starts from two folders do not. Made of letters, digits and
// "-" only, so it is a valid file name, local socket name and kernel object name anywhere.
// The caller passes the folder in a canonical form (links resolved, and on systems whose
// file names ignore case, in one case), since two spellings of one folder are one program.
std::string InstanceKey(const std::string& canonical_program_folder);
