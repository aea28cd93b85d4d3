#pragma once

#include <string>

// The ending of the temporary file a file is written to before it takes its name (see
// FileSystem::WriteFileAtomically).
inline constexpr char kTemporarySuffix[] = ".tmp";

// How many fresh names a creator tries before it gives up: a name is taken only when another
// program made that very name, or planted it, so a few are plenty.
inline constexpr int kTemporaryNameAttempts = 8;

// A fresh name for a temporary file beside the file named base, in its folder:
// "<base>.<process id>-<16 hex digits><suffix>". The digits come from the system's source of
// random numbers, so that no one can tell the next name in advance and have it waiting; the
// creator still makes it exclusively (O_EXCL, CREATE_NEW), never through a link.
std::string TemporaryName(const std::string& base, const char* suffix);
