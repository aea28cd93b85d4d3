#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

class OpenedFolder;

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

// Whether name is one TemporaryName(base, suffix) makes: exactly "<base>.", a process id of
// decimal digits, "-", 16 lowercase hex digits and suffix.
bool IsTemporaryNameOf(std::string_view name, std::string_view base, std::string_view suffix);

// A temporary file of WriteFileAtomically last written this long ago is taken for one whose
// write was killed: such a write (settings, a digest, a marker; a few hundred bytes) takes its
// name within milliseconds, also in another copy of the program, and even a drive that stalls
// for minutes has long failed the write by then. A write removed under it all the same fails
// its rename and is reported; nothing but that write is lost.
inline constexpr std::chrono::minutes kAbandonedTemporaryAge{10};

// Removes from the opened folder the regular files (never a link, a folder or a file a process
// holds) named as WriteFileAtomically's temporary files of one of bases (see IsTemporaryNameOf
// with kTemporarySuffix) and last written kAbandonedTemporaryAge or longer ago. Returns how many
// it removed. Failures pass on.
int RemoveAbandonedTemporaries(OpenedFolder& folder, const std::vector<std::string>& bases);
