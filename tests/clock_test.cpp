/*
 * Checks the calendar arithmetic and the texts made from a local time, with each input written out
 * here, so no clock is read. Day counts, with 1970-01-01 as day 0, are tested as plain numbers
 * first. SecondsLater is then judged through those counts and through the date and time texts, so
 * a fault in DaysFromCivil or MonthDayYear also shows up in the last test.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(ClockTextTest, RendersTheTwelveHourClock) {
  struct Case {
    int hour, minute, second;
    const char* hms;
    const char* hm;
  };
  // Hours 0 and 12 must both read 12 and differ only in AM or PM, while 13 and 23 lose 12 and
  // become 01 and 11. Single digits are padded to two.
  const Case cases[] = {
      {0, 1, 0, "12-01-00-AM", "12:01 AM"},  {0, 30, 59, "12-30-59-AM", "12:30 AM"},
      {1, 5, 9, "01-05-09-AM", "01:05 AM"},  {11, 59, 59, "11-59-59-AM", "11:59 AM"},
      {12, 0, 0, "12-00-00-PM", "12:00 PM"}, {13, 5, 0, "01-05-00-PM", "01:05 PM"},
      {23, 59, 1, "11-59-01-PM", "11:59 PM"},
  };
  for (const Case& c : cases) {
    LocalTime t{2024, 7, 15, c.hour, c.minute, c.second};
    EXPECT_EQ(HourMinuteSecondAmPm(t), c.hms) << c.hour << ":" << c.minute;
    EXPECT_EQ(HourMinuteAmPm(t), c.hm) << c.hour << ":" << c.minute;
  }
  EXPECT_EQ(MonthDayYear(LocalTime{2024, 7, 5}), "07-05-2024");
  EXPECT_EQ(MonthDayYear(LocalTime{2031, 12, 31}), "12-31-2031");
}

TEST(ClockTextTest, CountsWholeCalendarDays) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(2024, 3, 1) - DaysFromCivil(2024, 2, 28), 2);  // leap year
  EXPECT_EQ(DaysFromCivil(2023, 3, 1) - DaysFromCivil(2023, 2, 28), 1);
  // Crosses a year end: 11 days from December 21 to January 1, then 3 more to January 4.
  EXPECT_EQ(DaysFromCivil(2027, 1, 4) - DaysFromCivil(2026, 12, 21), 14);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 28), 2);  // 2000 was leap
  EXPECT_EQ(DaysFromCivil(2100, 3, 1) - DaysFromCivil(2100, 2, 28), 1);  // 2100 is not
}

TEST(ClockTextTest, KnowsRealDates) {
  EXPECT_TRUE(IsValidDate(2024, 2, 29));
  EXPECT_FALSE(IsValidDate(2023, 2, 29));
  EXPECT_FALSE(IsValidDate(2024, 4, 31));
  EXPECT_FALSE(IsValidDate(2024, 13, 1));
  EXPECT_FALSE(IsValidDate(2024, 0, 1));
  EXPECT_FALSE(IsValidDate(2024, 1, 0));
  EXPECT_TRUE(IsValidDate(2024, 12, 31));
}

TEST(ClockTextTest, RegionalFormsCarryTheDateAndTime) {
  // Day, minute and second differ from each other and from the remaining parts, so a match can't
  // come from the wrong field. The hour is not checked, since a regional form may write 18 as 6.
  LocalTime t{2026, 12, 22, 18, 47, 33};
  EXPECT_NE(RegionalDate(t).find("22"), std::string::npos) << RegionalDate(t);
  EXPECT_NE(RegionalTime(t).find("47"), std::string::npos) << RegionalTime(t);
  EXPECT_NE(RegionalTime(t).find("33"), std::string::npos) << RegionalTime(t);
}

// Local seconds pass 32 bits on 2038-01-19; the calendar must go on past it and past 2100,
// which is no leap year, in every build.
TEST(ClockTextTest, CountsSecondsPastTwentyThirtyEightAndTwentyOneHundred) {
  struct Case {
    LocalTime from;
    LocalSeconds seconds;
    LocalTime expected;
  };
  const LocalSeconds kDay = kSecondsPerDay;
  // 400 days after 2037-12-31 use up the 365 of 2038 and 35 more, ending on 2039-02-04. The last
  // row goes back 8029 years of 365 days; the 1947 leap days not counted leave it in 1976 instead
  // of 1970. Its LL keeps the product, about 253 billion seconds, in 64 bits.
  const Case cases[] = {
      {{2038, 1, 19, 3, 14, 7}, 1, {2038, 1, 19, 3, 14, 8}},
      {{2038, 1, 19, 3, 14, 8}, 0, {2038, 1, 19, 3, 14, 8}},
      {{2038, 1, 19, 23, 59, 59}, 1, {2038, 1, 20, 0, 0, 0}},
      {{2038, 1, 20, 0, 1, 0}, 0, {2038, 1, 20, 0, 1, 0}},
      {{2040, 6, 1, 0, 0, 0}, -1, {2040, 5, 31, 23, 59, 59}},
      {{2040, 6, 1, 0, 1, 0}, 0, {2040, 6, 1, 0, 1, 0}},
      {{2100, 2, 28, 23, 59, 59}, 1, {2100, 3, 1, 0, 0, 0}},
      {{2106, 2, 7, 6, 28, 15}, 1, {2106, 2, 7, 6, 28, 16}},
      {{2400, 2, 28, 12, 0, 0}, kDay, {2400, 2, 29, 12, 0, 0}},
      {{1969, 12, 31, 23, 59, 59}, 1, {1970, 1, 1, 0, 0, 0}},
      {{2026, 12, 22, 0, 1, 0}, 14 * kDay, {2027, 1, 5, 0, 1, 0}},
      {{2037, 12, 31, 0, 0, 0}, 400 * kDay, {2039, 2, 4, 0, 0, 0}},
      {{9999, 12, 31, 23, 59, 59}, -(9999LL - 1970) * 365 * kDay, {1976, 4, 30, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    LocalTime got = SecondsLater(c.from, c.seconds);
    SCOPED_TRACE(MonthDayYear(c.from) + " " + HourMinuteSecondAmPm(c.from) + " + " +
                 std::to_string(c.seconds));
    EXPECT_EQ(MonthDayYear(got), MonthDayYear(c.expected));
    EXPECT_EQ(HourMinuteSecondAmPm(got), HourMinuteSecondAmPm(c.expected));
  }
  // Every day of four centuries, there and back.
  for (LocalDays day = DaysFromCivil(1970, 1, 1); day <= DaysFromCivil(2370, 1, 1); ++day) {
    LocalTime noon = CivilFromDays(day);
    noon.hour = 12;
    LocalTime next = SecondsLater(noon, kDay);
    // ASSERT ends the test at the first bad day; EXPECT could report each of some 146,000 days.
    ASSERT_EQ(DaysFromCivil(next.year, next.month, next.day), day + 1) << MonthDayYear(noon);
    ASSERT_EQ(MonthDayYear(SecondsLater(next, -kDay)), MonthDayYear(noon));
  }
}
