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

// One copy that a night's check reads: its index in the copies, and the folder name of the
// newest copy of the round it is read in, where that round ends.
struct CheckTurn {
  std::size_t copy;
  std::string round_end;
};

// Which of copies (oldest first) one night's check reads, in reading order. A round reads the
// copies there were when it began, oldest first, up to the one named round_end; copies made
// during a round were proven by their own read-back and wait for the next. The night goes on
// from the first copy after the one named cursor (by date; from the oldest when the cursor
// names no backup) while their bytes stay within budget, none twice; past the round's end a
// new round begins from the oldest copy, up to the newest there is. A round_end that names no
// backup stands for the newest copy. The first is read whatever its size, so that a copy
// larger than the budget is still reached in its turn rather than holding up the rotation.
std::vector<CheckTurn> CopiesToCheck(const std::vector<KeptCopy>& copies, const std::string& cursor,
                                     const std::string& round_end, std::uint64_t budget);

// The content of the damaged marker of a copy found at found to read back as actual where its
// digest file says expected.
std::string DamagedMarkerText(const LocalTime& found, const std::string& expected,
                              const std::string& actual);

// The names of the folders under root whose copy carries the damaged marker, oldest first. A
// root that cannot be listed passes its failure on.
std::vector<std::string> DamagedBackupsIn(const std::string& root, FileSystem& fs);
