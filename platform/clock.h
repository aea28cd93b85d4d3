#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A local calendar date and wall-clock time, as the user's clock shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
};

// The time of day, and waiting for time to pass: tests move a fake one by hand, so that waits
// cost them nothing.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Waits for duration on the calling thread; nothing else runs meanwhile.
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// Reads the system clock in local time, and sleeps for real.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  void SleepFor(std::chrono::milliseconds duration) override;
};

// Fixed renderings of a time. They never depend on the locale: backup folder names are written
// with them and read back years later, maybe under another regional setting.
std::string MonthDayYear(const LocalTime& t);          // "07-15-2024"
std::string HourMinuteSecondAmPm(const LocalTime& t);  // "12-01-00-AM"
std::string HourMinuteAmPm(const LocalTime& t);        // "12:01 AM"

// Days and seconds on the local calendar since 1970-01-01 00:00:00 (no time zone involved):
// only their order and differences matter. 64 bits in every build: `long` has 32 on Windows,
// and the seconds pass 2^31 on 2038-01-19.
using LocalDays = std::int64_t;
using LocalSeconds = std::int64_t;

inline constexpr LocalSeconds kSecondsPerDay = 24 * 60 * 60;

// Days since 1970-01-01 of a proleptic Gregorian date; differences give whole calendar days.
LocalDays DaysFromCivil(int year, int month, int day);

// The calendar date of a day count of DaysFromCivil.
LocalTime CivilFromDays(LocalDays days);

// The local seconds of t, and the wall-clock time of a count of them.
LocalSeconds ToLocalSeconds(const LocalTime& t);
LocalTime FromLocalSeconds(LocalSeconds seconds);

// The wall-clock time seconds after t, on the calendar (no time zone involved).
LocalTime SecondsLater(const LocalTime& t, LocalSeconds seconds);

// True when year-month-day names a real calendar date.
bool IsValidDate(int year, int month, int day);

// The user's regional short date and long time, as the platform renders them.
std::string RegionalDate(const LocalTime& t);
std::string RegionalTime(const LocalTime& t);
