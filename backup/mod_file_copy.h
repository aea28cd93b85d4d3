#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"

// Name of the copy while it is being written, beside the final file.
std::string PartialCopyName(const std::string& destination);

// Copies the regular file source to destination without ever leaving a partial destination:
// the data goes to a temporary file beside it, is flushed and checked for the source's size,
// and only then renamed over destination. With failIfExists non-zero an existing destination
// is kept and the copy fails. between_chunks runs between the chunks of a long copy. True on
// success; on failure the temporary file is removed and *reason (if given) says why.
bool CopySingleFile(const std::string& source, const std::string& destination, int failIfExists,
                    FileSystem& fs, const std::function<void()>& between_chunks,
                    std::string* reason = nullptr);
