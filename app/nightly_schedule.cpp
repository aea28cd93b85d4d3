#include "app/nightly_schedule.h"

namespace {

constexpr LocalSeconds kBackupSecondOfDay = 60;  // 12:01:00 AM
constexpr LocalSeconds kBackupMinuteSeconds = 60;

LocalSeconds FloorDivide(LocalSeconds a, LocalSeconds b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The night at falls in: the latest date whose 12:01 AM is not after it.
LocalDays NightOf(LocalSeconds at) {
  return FloorDivide(at - kBackupSecondOfDay, kSecondsPerDay);
}

}  // namespace

LocalSeconds LatestNightlyTime(const LocalTime& now) {
  return NightOf(ToLocalSeconds(now)) * kSecondsPerDay + kBackupSecondOfDay;
}

void NightlySchedule::MarkServed(const LocalTime& now) {
  const LocalSeconds at = ToLocalSeconds(now);
  previous_tick_ = at;
  still_due_.reset();
  served_night_ = NightOf(at);
}

bool NightlySchedule::Tick(const LocalTime& now, NightlyReadiness readiness) {
  const LocalSeconds at = ToLocalSeconds(now);
  const LocalDays night = NightOf(at);
  const LocalSeconds backup_time = night * kSecondsPerDay + kBackupSecondOfDay;
  const bool within_minute = at < backup_time + kBackupMinuteSeconds;
  // The first tick at or after 12:01 AM. Without an earlier tick only the minute itself
  // counts: a program started at any other time waits for the next 12:01 AM.
  const bool first_since = previous_tick_ ? *previous_tick_ < backup_time : within_minute;
  const bool still_due = still_due_ && still_due_->night == night && at < still_due_->until;
  previous_tick_ = at;
  still_due_.reset();

  if (served_night_ == night || !(first_since || still_due)) return false;
  switch (readiness) {
    case NightlyReadiness::kReady:
      served_night_ = night;
      return true;
    case NightlyReadiness::kBackupBusy:
      still_due_ = StillDue{night, backup_time + kSecondsPerDay};
      return false;
    case NightlyReadiness::kFolderUnset:
      still_due_ = StillDue{night, backup_time + kBackupMinuteSeconds};
      return false;
  }
  return false;
}
