#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"

// Name of the copy while it is being written, beside the final file.
std::string PartialCopyName(const std::string& destination);

// Bytes copied between two pauses of a long copy: small enough that the window answers within
// a fraction of a second on a slow disk, large enough that the kernel's fast paths stay fast.
inline constexpr std::uint64_t kCopyChunkBytes = 8u << 20;

// Copies the regular file source to destination without ever leaving a partial destination:
// the data goes to a temporary file beside it, is flushed and checked for the source's size,
// and only then renamed over destination. With failIfExists non-zero an existing destination
// is kept and the copy fails. between_chunks runs between the chunks of a long copy. Returns
// the failure when the copy was not made (its temporary file then removed), nothing when it was.
std::optional<Failure> CopySingleFile(const std::string& source, const std::string& destination,
                                      int failIfExists, FileSystem& fs,
                                      const std::function<void()>& between_chunks);
