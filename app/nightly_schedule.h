#pragma once

#include <optional>

#include "platform/clock.h"

// The local seconds of the latest 12:01:00 AM at or before now: when the night now falls in
// was due.
LocalSeconds LatestNightlyTime(const LocalTime& now);

// What stands between a due night and its backup at one tick of the trigger.
enum class NightlyReadiness {
  kReady,        // both folders are set and no backup is running
  kBackupBusy,   // a backup is running: the night stays due until it ends
  kFolderUnset,  // a folder is empty: the night passes, unless the minute 12:01 AM goes on
};

// The nightly schedule. Each local calendar date is a night whose backup is due at its
// 12:01 AM. A night's backup runs at the first tick at or after its 12:01 AM (or the first tick
// of the program, when it starts within that minute), and only then; a folder set later in
// the minute 12:01 AM, or a backup that was running, still lets that tick's night run.
//
// Nights are found by the local clock alone, never by counting ticks or minutes, so a sleep,
// a clock moved either way or a daylight-saving change at midnight neither loses a night nor
// runs one twice: the night served is remembered, and a tick that crosses its 12:01 AM again
// (the clock set back, 12:01 AM repeated) does not run it again. The mark is only ever
// compared for equality, so a clock that was far ahead and is set right blocks nothing but
// that one future date.
class NightlySchedule {
 public:
  // One tick of the trigger at now. True when this tick must start the night's backup; the
  // night then counts as served.
  bool Tick(const LocalTime& now, NightlyReadiness readiness);
  // A backup that another rule started at the tick at now serves the night now falls in: the
  // tick counts as one of the trigger's, and the night's own backup does not run again.
  void MarkServed(const LocalTime& now);

 private:
  std::optional<LocalSeconds> previous_tick_;  // local seconds of the previous tick
  std::optional<LocalDays> served_night_;      // the night of the last scheduled backup
  // A night still due from an earlier tick, at ticks before the local second until.
  struct StillDue {
    LocalDays night;
    LocalSeconds until;
  };
  std::optional<StillDue> still_due_;
};
