/*
 * Renders times as fixed text and converts dates and wall-clock times to and from signed counts of
 * days or seconds, in integer arithmetic. The seconds functions build on the day functions, so
 * SecondsLater turns a time into a count, adds and converts back, which carries over midnight,
 * month ends and leap days. The conversions don't check their input; IsValidDate is the separate
 * test for a date.
 */
#include "platform/clock.h"

#include <cstdio>

namespace {

int TwelveHour(int hour) {
  int h = hour % 12;
  return h == 0 ? 12 : h;
}

const char* AmPm(int hour) {
  return hour < 12 ? "AM" : "PM";
}

}  // namespace

std::string MonthDayYear(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.month, t.day, t.year);
  return text;
}

std::string HourMinuteSecondAmPm(const LocalTime& t) {
  char text[32];
  // Dashes, since Windows allows no colon in a folder name.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d-%s", TwelveHour(t.hour), t.minute, t.second,
                AmPm(t.hour));
  return text;
}

std::string HourMinuteAmPm(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d %s", TwelveHour(t.hour), t.minute, AmPm(t.hour));
  return text;
}

LocalDays DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  const LocalDays y = static_cast<LocalDays>(year) - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first: -1 gives era -1 and yoe
  // 399.
  const LocalDays era = (y >= 0 ? y : y - 399) / 400;
  const LocalDays yoe = y - era * 400;
  // Years run from March, which puts the leap day last: July 15 has month index 4, so 122 + 15 - 1
  // = 136.
  const LocalDays doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const LocalDays doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalTime CivilFromDays(LocalDays z) {
  // Howard Hinnant's civil_from_days.
  z += 719468;
  const LocalDays era = (z >= 0 ? z : z - 146096) / 146097;
  const LocalDays doe = z - era * 146097;
  // Takes out leap days before dividing: the era's last day, 146096, gives 145999 / 365 = 399, not
  // 400.
  const LocalDays yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const LocalDays doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const LocalDays mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}

LocalSeconds ToLocalSeconds(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * LocalSeconds{3600} +
         t.minute * LocalSeconds{60} + t.second;
}

LocalTime FromLocalSeconds(LocalSeconds seconds) {
  // Rounds down, so -1 is day -1 with 86399 seconds: 1969-12-31 23:59:59.
  const LocalDays days = (seconds >= 0 ? seconds : seconds - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const LocalSeconds second_of_day = seconds - days * kSecondsPerDay;
  LocalTime t = CivilFromDays(days);
  t.hour = static_cast<int>(second_of_day / 3600);
  t.minute = static_cast<int>(second_of_day / 60 % 60);
  t.second = static_cast<int>(second_of_day % 60);
  return t;
}

LocalTime SecondsLater(const LocalTime& t, LocalSeconds seconds) {
  return FromLocalSeconds(ToLocalSeconds(t) + seconds);
}

bool IsValidDate(int year, int month, int day) {
  // The month must be checked before it indexes kDays.
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}
