#include "app/nightly_schedule.h"

namespace {

constexpr long kSecondsPerDay = 24 * 60 * 60;
constexpr long kBackupSecondOfDay = 60;  // 12:01:00 AM
constexpr long kBackupMinuteSeconds = 60;

long FloorDivide(long a, long b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The night at falls in: the latest date whose 12:01 AM is not after it.
long NightOf(long at) {
  return FloorDivide(at - kBackupSecondOfDay, kSecondsPerDay);
}

}  // namespace

long LocalSeconds(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600L + t.minute * 60L +
         t.second;
}

long LatestNightlyTime(const LocalTime& now) {
  return NightOf(LocalSeconds(now)) * kSecondsPerDay + kBackupSecondOfDay;
}

void NightlySchedule::MarkServed(const LocalTime& now) {
  const long at = LocalSeconds(now);
  previous_tick_ = at;
  still_due_.reset();
  served_night_ = NightOf(at);
}

bool NightlySchedule::Tick(const LocalTime& now, NightlyReadiness readiness) {
  const long at = LocalSeconds(now);
  const long night = NightOf(at);
  const long backup_time = night * kSecondsPerDay + kBackupSecondOfDay;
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
