#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backup/backup_folder_name.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// A backup folder's copy that the nightly check can read against its stored digest.
struct KeptCopy {
  std::string folder_name;
  BackupStamp stamp;
  std::uint64_t bytes = 0;
  std::string sha256{};  // as the folder's digest file gives it
};

// The copies under root that carry a digest, oldest first, but the one in the folder named
// except (tonight's, just proven). A folder named like a backup that holds no copy, or a copy
// of an older version without a digest, is left out; so is a folder that cannot be looked
// into, which the cleanup reports. A root that cannot be listed passes its failure on.
std::vector<KeptCopy> KeptCopiesUnder(const std::string& root, const std::string& except,
                                      FileSystem& fs);

// Which of copies (oldest first) one night's check reads, as indices in reading order: from
// the first copy after the one named cursor (by date; from the oldest when the cursor names no
// backup or the newest one) on round to the oldest again, none twice, while their bytes stay
// within budget. The first is read whatever its size, so that a copy larger than the budget is
// still reached in its turn rather than holding up the rotation for ever.
std::vector<std::size_t> CopiesToCheck(const std::vector<KeptCopy>& copies,
                                       const std::string& cursor, std::uint64_t budget);

// The content of the damaged marker of a copy found at found to read back as actual where its
// digest file says expected.
std::string DamagedMarkerText(const LocalTime& found, const std::string& expected,
                              const std::string& actual);

// The names of the folders under root whose copy carries the damaged marker, oldest first. A
// root that cannot be listed passes its failure on.
std::vector<std::string> DamagedBackupsIn(const std::string& root, FileSystem& fs);
