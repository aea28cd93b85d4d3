#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

// The names of the partial copies in folder; none when there is no folder. Failures pass on.
std::vector<std::string> PartialCopiesIn(const std::string& folder, FileSystem& fs);

// Bytes copied between two reports of a long copy's progress: often enough that the progress
// shown moves and an end asked for is seen within a fraction of a second on a slow disk, large
// enough that the kernel's fast paths stay fast.
inline constexpr std::uint64_t kCopyChunkBytes = 8u << 20;

// How a copy is tried again when the source changed while it was copied, or another program
// refused it for the moment: a database in use is usually still for a while soon after.
struct CopyRetry {
  int attempts = 3;
  std::chrono::milliseconds pause = std::chrono::seconds(3);  // between two tries
  // How often the pause reports progress, where an end asked for is seen.
  std::chrono::milliseconds report_every = std::chrono::milliseconds(25);
};

// Told the bytes a copy has written so far and the size of the source (0 between two tries);
// may throw to end the copy there.
using FileCopyProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;

// What became of a copy.
struct CopyOutcome {
  std::optional<Failure> failure;  // set when no copy was made
  std::optional<Failure> warning;  // set when the copy was made from a file that kept changing
};

// Copies the regular file source to destination without ever leaving a partial destination:
// the data goes to a temporary file beside it that is this copy's alone, is flushed and checked
// for the source's size, and only then renamed over destination. With failIfExists non-zero an
// existing destination is kept and the copy fails. progress is told between the chunks of a
// long copy and during the pauses between tries, which clock waits out. A source that changes on
// every try is kept as last copied, with a warning that says so: a copy that may be inconsistent
// beats none at all. The temporary file is removed whenever no copy is made, and when progress
// throws.
CopyOutcome CopySingleFile(const std::string& source, const std::string& destination,
                           int failIfExists, FileSystem& fs, Clock& clock,
                           const FileCopyProgress& progress, const CopyRetry& retry = {});

// Removes the temporary copies in folder that no running copy holds (left by a program closed
// or killed mid-copy); never one that a running copy is writing. Returns how many it removed.
// Failures pass on as Failure.
int RemoveAbandonedCopies(const std::string& folder, FileSystem& fs);
