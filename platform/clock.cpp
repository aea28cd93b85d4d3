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
  std::snprintf(text, sizeof text, "%02d-%02d-%02d-%s", TwelveHour(t.hour), t.minute, t.second,
                AmPm(t.hour));
  return text;
}

std::string HourMinuteAmPm(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d %s", TwelveHour(t.hour), t.minute, AmPm(t.hour));
  return text;
}

long DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  long y = year - (month <= 2 ? 1 : 0);
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalTime CivilFromDays(long z) {
  // Howard Hinnant's civil_from_days.
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}

LocalTime SecondsLater(const LocalTime& t, long seconds) {
  long total = DaysFromCivil(t.year, t.month, t.day) * 86400L + t.hour * 3600L + t.minute * 60L +
               t.second + seconds;
  long days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
  long second_of_day = total - days * 86400;
  LocalTime later = CivilFromDays(days);
  later.hour = static_cast<int>(second_of_day / 3600);
  later.minute = static_cast<int>(second_of_day / 60 % 60);
  later.second = static_cast<int>(second_of_day % 60);
  return later;
}

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}
