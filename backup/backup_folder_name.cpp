/*
 * Turns clock reads into backup folder names, and such names back into a day number and a second
 * of the day. A name with a wrong prefix or date is refused, while an unreadable time still gives
 * a stamp, with -1 as its second.
 */
#include "backup/backup_folder_name.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the digits of text into numbers where format has '9', and requires every other
// character of format literally; text must have exactly format's length.
bool ReadFixed(std::string_view text, std::string_view format, int* numbers, int count) {
  if (text.size() != format.size()) return false;
  int field = -1;
  bool in_field = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '9') {
      if (!IsDigit(text[i])) return false;
      // A run of 9s is one number, so "99-99-9999" fills three; a run beyond count is refused
      // before it could write past numbers.
      if (!in_field) {
        if (++field >= count) return false;
        numbers[field] = 0;
        in_field = true;
      }
      numbers[field] = numbers[field] * 10 + (text[i] - '0');
    } else {
      if (text[i] != format[i]) return false;
      in_field = false;
    }
  }
  return field == count - 1;
}

// "hh-mm-ss-AM" or "hh-mm-ss-PM" as seconds since midnight, or -1.
int ParseTime(std::string_view text) {
  // Checked first, because substr(9) throws on text shorter than 9 characters.
  if (text.size() != 11) return -1;
  std::string_view suffix = text.substr(9);
  if (suffix != "AM" && suffix != "PM") return -1;
  int parts[3];
  if (!ReadFixed(text.substr(0, 8), "99-99-99", parts, 3)) return -1;
  int hour = parts[0], minute = parts[1], second = parts[2];
  if (hour < 1 || hour > 12 || minute > 59 || second > 59) return -1;
  // The remainder turns hour 12 into 0: "12-05-00-AM" gives 300 seconds and "12-05-00-PM" gives
  // 43500.
  int hour24 = hour % 12 + (suffix == "PM" ? 12 : 0);
  return hour24 * 3600 + minute * 60 + second;
}

}  // namespace

std::string BackupFolderName(const LocalTime& date, const LocalTime& time) {
  return std::string(kBackupFolderPrefix) + MonthDayYear(date) + "_" + HourMinuteSecondAmPm(time);
}

bool HasBackupFolderPrefix(std::string_view name) {
  return name.substr(0, kBackupFolderPrefix.size()) == kBackupFolderPrefix;
}

std::optional<BackupStamp> ParseBackupFolderName(std::string_view name) {
  if (!HasBackupFolderPrefix(name)) return std::nullopt;
  std::string_view rest = name.substr(kBackupFolderPrefix.size());
  size_t cut = rest.find('_');
  // Without a second "_", cut is npos and substr takes all of rest as the date.
  std::string_view date = rest.substr(0, cut);
  int parts[3];
  if (!ReadFixed(date, "99-99-9999", parts, 3)) return std::nullopt;
  int month = parts[0], day = parts[1], year = parts[2];
  if (!IsValidDate(year, month, day)) return std::nullopt;
  int second_of_day = cut == std::string_view::npos ? -1 : ParseTime(rest.substr(cut + 1));
  return BackupStamp{DaysFromCivil(year, month, day), second_of_day};
}
