#pragma once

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

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

// Reads the system clock in local time.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
};

// Fixed renderings of a time. They never depend on the locale: backup folder names are written
// with them and read back years later, maybe under another regional setting.
std::string MonthDayYear(const LocalTime& t);          // "07-15-2024"
std::string HourMinuteSecondAmPm(const LocalTime& t);  // "12-01-00-AM"
std::string HourMinuteAmPm(const LocalTime& t);        // "12:01 AM"

// Days since 1970-01-01 of a proleptic Gregorian date; differences give whole calendar days.
long DaysFromCivil(int year, int month, int day);

// The calendar date of a day count of DaysFromCivil.
LocalTime CivilFromDays(long days);

// The wall-clock time seconds after t, on the calendar (no time zone involved).
LocalTime SecondsLater(const LocalTime& t, long seconds);

// True when year-month-day names a real calendar date.
bool IsValidDate(int year, int month, int day);

// The user's regional short date and long time, as the platform renders them.
std::string RegionalDate(const LocalTime& t);
std::string RegionalTime(const LocalTime& t);
