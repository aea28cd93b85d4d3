#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

inline constexpr std::string_view kBackupFolderPrefix = "AutoBackup_";

// The copy inside every backup folder, named as the database it copies.
inline constexpr const char kDatabaseFileName[] = "database.vrk";

// "AutoBackup_" + "mm-dd-yyyy" + "_" + "hh-mm-ss-AM/PM", from two reads of the clock.
std::string BackupFolderName(const LocalTime& date, const LocalTime& time);

// When a backup folder was made, read back from its name.
struct BackupStamp {
  LocalDays day;      // days since 1970-01-01
  int second_of_day;  // -1 when the name carries no readable time
};

// Reads the date of a name that starts with "AutoBackup_": the text up to the next "_" (or the
// end) must be a real date in "mm-dd-yyyy" form, whatever the user's regional date order.
std::optional<BackupStamp> ParseBackupFolderName(std::string_view name);

bool HasBackupFolderPrefix(std::string_view name);

// Whether the backup of stamp a was made after that of b; a name without a time counts as made
// at the start of its day.
inline bool IsNewer(const BackupStamp& a, const BackupStamp& b) {
  if (a.day != b.day) return a.day > b.day;
  return a.second_of_day > b.second_of_day;
}
