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
  // The nightly check read it back since it was made, as its digest or damaged (the markers
  // kReadAgainMarkerName, kDamagedMarkerName beside it).
  bool read_since_made = false;
};

// The copies under root that carry a digest, oldest first, but the one in the folder named
// except (tonight's, just proven). A folder named like a backup that holds no copy, or a copy
// of an older version without a digest, is left out; so is a folder that cannot be looked
// into, which the cleanup reports. A copy whose digest file holds no digest is left out too,
// and when uncheckable is given, added to it with why. A root that cannot be listed passes its
// failure on.
struct UncheckableCopy {
  std::string folder_name;
  std::string problem;  // why its digest file gives no digest (see StoredDigestFile)
};
std::vector<KeptCopy> KeptCopiesUnder(const std::string& root, const std::string& except,
                                      FileSystem& fs,
                                      std::vector<UncheckableCopy>* uncheckable = nullptr);

// One copy that a night's check reads: its index in the copies, and the folder name of the
// newest copy of the round it is read in, where that round ends. An early turn reads a young
// copy out of the round and moves neither the round nor its end.
struct CheckTurn {
  std::size_t copy;
  std::string round_end;
  bool early = false;
};

// Which of copies (oldest first) one night's check reads, in reading order.
//
// First, early: the copies made since the round began (newer than the one named round_end,
// when it names a backup) that were not read since they were made, oldest first, within a
// budget of their own (the first whatever its size). In steady state that is last night's
// copy, so each copy is read within two nights of being made as well as once in a round, near
// the end of its days; a young copy that could not be read stays unread and is tried first
// again the next night.
//
// Then the round, with budget for itself. A round reads the
// copies there were when it began, oldest first, up to the one named round_end; copies made
// during a round were proven by their own read-back and wait for the next. The night goes on
// from the first copy after the one named cursor (by date; from the oldest when the cursor
// names no backup) while their bytes stay within budget, none twice; past the round's end a
// new round begins from the oldest copy, up to the newest there is. A round_end that names no
// backup stands for the newest copy. The first is read whatever its size, so that a copy
// larger than the budget is still reached in its turn rather than holding up the rotation.
std::vector<CheckTurn> CopiesToCheck(const std::vector<KeptCopy>& copies, const std::string& cursor,
                                     const std::string& round_end, std::uint64_t budget);

// The round's end after a night whose early read of copies[unread] could not read it: a new
// round begun that night would take the copy in, and it would wait for its turn there, maybe
// for days; the end is put back to the copy before it, so that it stays young and is tried
// first again the next night. round_end as it is where it leaves the copy out already.
std::string RoundEndLeavingOut(const std::vector<KeptCopy>& copies, const std::string& round_end,
                               std::size_t unread);

// The content of the damaged marker of a copy found at found to read back as actual where its
// digest file says expected.
std::string DamagedMarkerText(const LocalTime& found, const std::string& expected,
                              const std::string& actual);

// The names of the folders under root whose copy carries the damaged marker, oldest first. A
// root that cannot be listed passes its failure on.
std::vector<std::string> DamagedBackupsIn(const std::string& root, FileSystem& fs);
