#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

// The names of the partial copies in folder; none when there is no folder. Failures pass on.
std::vector<std::string> PartialCopiesIn(const std::string& folder, FileSystem& fs);
std::vector<std::string> PartialCopiesIn(OpenedFolder& folder);

// The endings of the temporary files beside a file: a copy being written, and a clone of the
// database taken to copy it from.
inline constexpr char kPartialSuffix[] = ".partial";
inline constexpr char kSnapshotSuffix[] = ".snapshot";

// A temporary file of one run beside the file at path, "<path>.<process id>-<random><suffix>":
// no other run, in this process or another, ever picks the same name. Created empty for the
// run alone, held while the object lives so that no other run takes it for abandoned, and
// removed when the object ends unless it was renamed. Failures to create it pass on.
class HeldTemporaryFile {
 public:
  HeldTemporaryFile(const std::string& path, const char* suffix, FileSystem& fs);
  ~HeldTemporaryFile();
  HeldTemporaryFile(const HeldTemporaryFile&) = delete;
  HeldTemporaryFile& operator=(const HeldTemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void RenameTo(const std::string& destination);

 private:
  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<FileHold> hold_;  // released after the file is renamed or removed
  bool renamed_ = false;
};

// The names of the files in the opened folder named as temporary files beside base
// ("database.vrk") with this suffix. Failures pass on.
std::vector<std::string> TemporaryFilesIn(OpenedFolder& folder, const std::string& base,
                                          const char* suffix);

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

// Told the work a copy has done so far, the bytes written plus the bytes read back, and the
// whole of it, twice the size of the source (0 between two tries); may throw to end the copy
// there.
using FileCopyProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;

// What became of a copy.
struct CopyOutcome {
  std::optional<Failure> failure;  // set when no copy was made
  std::optional<Failure> warning;  // set when the copy was made from a file that kept changing
  std::uint64_t bytes = 0;         // the copy's size, once made
  std::string sha256{};            // the copy's SHA-256, once made
};

// A copy that read back as what was read, before it takes its final name.
struct ProvenCopy {
  const std::string& sha256;
  const std::string& partial;             // where it lies until then
  const std::optional<Failure>& warning;  // the source kept changing while it was copied
};
// Told of a proven copy before it takes its final name; may throw to fail the copy there.
using BeforeRename = std::function<void(const ProvenCopy& copy)>;

// Copies the regular file source to destination without ever leaving a partial destination:
// the data goes to a temporary file beside it that is this copy's alone, is flushed and checked
// for the source's size, read back from the disk and compared with what was read by its SHA-256
// (a copy that reads back otherwise is no copy), handed to before_rename, and only then renamed
// over destination. With failIfExists non-zero an existing destination is kept and the copy
// fails. progress is told between the chunks of a long copy and during the pauses between
// tries, which clock waits out. A source that changes on every try is kept as last copied
// (and read back as any other), with a warning that says so: a copy that may be inconsistent
// beats none at all. The temporary file is removed whenever no copy is made, and when progress
// throws.
CopyOutcome CopySingleFile(const std::string& source, const std::string& destination,
                           int failIfExists, FileSystem& fs, Clock& clock,
                           const FileCopyProgress& progress, const CopyRetry& retry = {},
                           const BeforeRename& before_rename = nullptr);

// Removes the temporary copies in folder that no running copy holds (left by a program closed
// or killed mid-copy); never one that a running copy is writing. Returns how many it removed.
// Failures pass on as Failure.
// Works by names in the opened folder, never following a link.
int RemoveAbandonedCopies(OpenedFolder& folder);
int RemoveAbandonedCopies(const std::string& folder, FileSystem& fs);
// Removes the clones of the database in its folder that no running copy holds (left by a
// program killed mid-copy). Returns how many it removed. Failures pass on as Failure.
int RemoveAbandonedSnapshots(OpenedFolder& database_folder);
int RemoveAbandonedSnapshots(const std::string& database_folder, FileSystem& fs);
