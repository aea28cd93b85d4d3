/*
 * Reads the local clock, sleeps, and writes dates and times in the user's regional style. Both
 * formatters go through ToSystemTime and turn the wide text from Windows into UTF-8, or use a
 * fixed format when Windows gives none.
 */
#include <windows.h>

#include "platform/clock.h"
#include "platform/win32_text.h"

namespace {

SYSTEMTIME ToSystemTime(const LocalTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  // Fills in the weekday, which some regional date forms print.
  FILETIME ft;
  // SystemTimeToFileTime ignores wDayOfWeek, so the way back computes it; an invalid date leaves
  // st unchanged.
  if (SystemTimeToFileTime(&st, &ft)) FileTimeToSystemTime(&ft, &st);
  return st;
}

}  // namespace

LocalTime SystemClock::Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

void SystemClock::SleepFor(std::chrono::milliseconds duration) {
  // Unchecked, -1 would become 0xFFFFFFFF, which Sleep takes as INFINITE.
  if (duration.count() > 0) Sleep(static_cast<DWORD>(duration.count()));
}

std::string RegionalDate(const LocalTime& t) {
  SYSTEMTIME st = ToSystemTime(t);
  wchar_t text[128];
  int n =
      GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, 128, nullptr);
  // n counts the terminating null: "1/2/2024" gives 9, and 8 characters are converted.
  return n > 0 ? ToUtf8(text, n - 1) : MonthDayYear(t);
}

std::string RegionalTime(const LocalTime& t) {
  SYSTEMTIME st = ToSystemTime(t);
  wchar_t text[128];
  int n = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, text, 128);
  return n > 0 ? ToUtf8(text, n - 1) : HourMinuteSecondAmPm(t);
}
