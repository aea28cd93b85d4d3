/*
 * Checks both directions between a local time and a backup folder name: BackupFolderName writes
 * the name, and ParseBackupFolderName reads it back as a day number and a second of the day. Fixed
 * examples pin the twelve-hour clock and the month-first order, and a whole day of times goes
 * through both functions to show that they agree.
 */
#include <gtest/gtest.h>

#include "backup/backup_folder_name.h"

TEST(BackupFolderNameTest, NamesFolderAfterDateAndTime) {
  EXPECT_EQ(BackupFolderName(LocalTime{2024, 7, 15}, LocalTime{2024, 7, 15, 0, 1, 0}),
            "AutoBackup_07-15-2024_12-01-00-AM");
  EXPECT_EQ(BackupFolderName(LocalTime{2024, 1, 2}, LocalTime{2024, 1, 2, 13, 5, 9}),
            "AutoBackup_01-02-2024_01-05-09-PM");
  // The prefix takes 11 characters, the date 10, the underscore 1 and the time with its AM or PM
  // 11, which makes 33.
  EXPECT_EQ(BackupFolderName(LocalTime{2024, 1, 2}, LocalTime{2024, 1, 2, 12, 0, 0}).size(), 33u);
}

TEST(BackupFolderNameTest, ReadsTheDateMonthFirstWhateverTheLocale) {
  // 03-07 is the seventh of March; a day-first reading would make it the third of July.
  auto stamp = ParseBackupFolderName("AutoBackup_03-07-2026_12-01-00-AM");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->day, DaysFromCivil(2026, 3, 7));
  // 12:01:00 AM is hour 0, so only the one minute counts: 60 seconds.
  EXPECT_EQ(stamp->second_of_day, 60);
  EXPECT_EQ(ParseBackupFolderName("AutoBackup_12-31-2026_11-59-59-PM")->second_of_day, 86399);
  EXPECT_EQ(ParseBackupFolderName("AutoBackup_12-31-2026_12-00-00-PM")->second_of_day, 43200);
}

TEST(BackupFolderNameTest, RoundTripsEveryMinuteOfADay) {
  for (int minute = 0; minute < 24 * 60; ++minute) {
    // The minute also serves as the second: minute 785 becomes 13:05:05, which must come back as
    // second 47105.
    LocalTime t{2028, 2, 29, minute / 60, minute % 60, minute % 60};
    auto stamp = ParseBackupFolderName(BackupFolderName(t, t));
    ASSERT_TRUE(stamp) << minute;
    EXPECT_EQ(stamp->day, DaysFromCivil(2028, 2, 29));
    EXPECT_EQ(stamp->second_of_day, t.hour * 3600 + t.minute * 60 + t.second);
  }
}

TEST(BackupFolderNameTest, NamesWithoutARealDateHaveNoStamp) {
  const char* names[] = {
      "AutoBackup_old",
      "AutoBackup_",
      "AutoBackup_13-01-2026_12-01-00-AM",
      "AutoBackup_02-30-2026_12-01-00-AM",
      "AutoBackup_7-15-2024_12-01-00-AM",
      "AutoBackup_07-15-24_12-01-00-AM",
      "AutoBackup_07/15/2024",
      "AutoBackup_07-15-2024x",
      "AutoBackup_ 07-15-2024",
      "autobackup_07-15-2024_12-01-00-AM",
      "Backup_07-15-2024_12-01-00-AM",
      "xAutoBackup_07-15-2024_12-01-00-AM",
  };
  for (const char* name : names) EXPECT_FALSE(ParseBackupFolderName(name)) << name;
}

TEST(BackupFolderNameTest, ADateWithoutAReadableTimeStillCounts) {
  // -1 stands for a missing or unreadable time and stays distinct from 0, which is midnight. Hour
  // 13 is unreadable beside AM.
  EXPECT_EQ(ParseBackupFolderName("AutoBackup_07-15-2024")->second_of_day, -1);
  EXPECT_EQ(ParseBackupFolderName("AutoBackup_07-15-2024_copy")->second_of_day, -1);
  EXPECT_EQ(ParseBackupFolderName("AutoBackup_07-15-2024_13-01-00-AM")->second_of_day, -1);
}
