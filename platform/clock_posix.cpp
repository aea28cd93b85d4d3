#include <errno.h>
#include <locale.h>
#include <time.h>

#include "platform/clock.h"

namespace {

struct tm ToTm(const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  // Fills in the weekday, which some regional date forms print.
  struct tm copy = tm;
  if (mktime(&copy) != -1) tm.tm_wday = copy.tm_wday;
  return tm;
}

// Formats with the user's LC_TIME locale (from LC_ALL, LC_TIME or LANG), falling back to "C".
std::string FormatRegional(const LocalTime& t, const char* format) {
  static locale_t user_locale = [] {
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return loc ? loc : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  struct tm tm = ToTm(t);
  char text[128];
  size_t n = strftime_l(text, sizeof text, format, &tm, user_locale);
  return std::string(text, n);
}

}  // namespace

LocalTime SystemClock::Now() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void SystemClock::SleepFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  struct timespec left = {static_cast<time_t>(duration.count() / 1000),
                          static_cast<long>(duration.count() % 1000) * 1000000};
  // A signal cuts the sleep short; sleep on for what is left.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string RegionalDate(const LocalTime& t) {
  return FormatRegional(t, "%x");
}
std::string RegionalTime(const LocalTime& t) {
  return FormatRegional(t, "%X");
}
