/*
 * Checks the words, severity and action of the notices shown after a backup, a cleanup, a restore
 * or a menu command. The first three tests cover the text helpers alone: AsSentence ends a text
 * with a single stop, ShortPath fits a path into a byte limit, and FailureText joins a path and a
 * reason. The NoticeTest cases then look at finished notices, where the same rules show in longer
 * texts. Expected texts are mostly written out in full, so rewording a notice means changing them
 * here too. The paths are plain strings; no test here creates them.
 */
#include "app/notice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/backup_status.h"
#include "backup/clean_all_path.h"
#include "platform/failure.h"
#include "platform/path.h"

namespace {

// The expected texts name just errorlog.txt; the whole path is looked for in the action, which
// needs it to open the file.
constexpr char kLog[] = "/opt/vrk/errorlog.txt";

// A path written with "/", in this platform's separators.
std::string Native(std::string path) {
  // The parameter is a copy, changed in place through the reference. Where the separator is "/"
  // itself, the path comes back as it was. The bytes of a multi-byte UTF-8 character are 0x80 or
  // above, so none of them is mistaken for a slash.
  for (char& c : path)
    if (c == '/') c = PathSeparator();
  return path;
}

// Trailing white space has to go before the last character is judged. In "Access is denied. \n "
// the stop is last only once the space, the line end and the space are dropped; judged earlier,
// the text would get a second stop.
TEST(AsSentenceTest, AddsAFullStopOnlyWhereNoneEndsTheText) {
  struct Case {
    const char* text;
    const char* sentence;
  };
  // The ideographic stop and comma differ only in the last of their three UTF-8 bytes (E3 80 82
  // and E3 80 81). The whole character must be compared: the first ends a sentence, the second
  // still gets a stop.
  const Case cases[] = {
      {"No such file or directory", "No such file or directory."},
      {"Access is denied.", "Access is denied."},
      {"Access is denied.\r\n", "Access is denied."},
      {"Access is denied. \n ", "Access is denied."},
      {"Is the drive connected?", "Is the drive connected?"},
      {"Stop!", "Stop!"},
      {"The copy was cut\u2026", "The copy was cut\u2026"},
      {"Cut by the program...", "Cut by the program..."},
      // The messages of Japanese and Chinese Windows end in an ideographic or full-width stop.
      {"\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002",
       "\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002"},
      {"\u62d2\u7edd\u8bbf\u95ee\u3002\r\n", "\u62d2\u7edd\u8bbf\u95ee\u3002"},
      {"\u5168\u89d2\uff0e", "\u5168\u89d2\uff0e"},
      {"\u534a\u89d2\uff61", "\u534a\u89d2\uff61"},
      {"\u672c\u5f53\uff1f", "\u672c\u5f53\uff1f"},
      {"\u6ce8\u610f\uff01", "\u6ce8\u610f\uff01"},
      {"\u0627\u0644\u0645\u0644\u0641\u061f", "\u0627\u0644\u0645\u0644\u0641\u061f"},
      // A stop inside a closing quote or bracket ends the sentence too.
      {"It said \"done.\"", "It said \"done.\""},
      {"(see the log.)", "(see the log.)"},
      {"\u300c\u5b8c\u4e86\u3002\u300d", "\u300c\u5b8c\u4e86\u3002\u300d"},
      {"a \"quoted\" name", "a \"quoted\" name."},
      // An ideographic comma ends no sentence.
      {"\u3001", "\u3001."},
      {"", ""},
      {" \r\n\t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AsSentence(c.text), c.sentence) << c.text;
}

TEST(ShortPathTest, KeepsTheNameWholeAndCutsTheFolderInTheMiddle) {
  // The folder is 18 + 60 = 78 bytes and "/database.vrk" adds 13, so the 91 bytes are over the
  // limit and the cut has to happen.
  const std::string long_folder = Native("/mnt/backup-drive/" + std::string(60, 'f'));
  const std::string cut = ShortPath(JoinPath(long_folder, "database.vrk"));
  EXPECT_LE(cut.size(), kNoticePathBytes);
  // With position 0, rfind can match only at the very start, so this tests a prefix: the beginning
  // of the folder survives the cut.
  EXPECT_EQ(cut.rfind(Native("/mnt/"), 0), 0u) << cut;
  EXPECT_NE(cut.find(Native("\u2026/database.vrk")), std::string::npos) << cut;
  // A path that fits comes back unchanged, without a mark.
  EXPECT_EQ(ShortPath(Native("/data/database.vrk")), Native("/data/database.vrk"));
  // The backup folder a copy is in shows too where it fits.
  const std::string in_backup = Native("/media/" + std::string(40, 'u') +
                                       "/backups/AutoBackup_12-22-2026_12-01-05-AM/database.vrk");
  // The result is exactly 64 bytes: 14 of the folder's start, 3 for the mark, 34 for the backup
  // folder with its separator and 13 for the file. The room left after the tail goes to the
  // folder's start, which is why seven of the 40 u's remain.
  EXPECT_EQ(ShortPath(in_backup),
            Native("/media/uuuuuuu\u2026/AutoBackup_12-22-2026_12-01-05-AM/database.vrk"));
  // A name longer than the room shows whole all the same.
  const std::string long_name = std::string(70, 'n') + ".vrk";
  // The name alone is 74 bytes. The limit gives way here, unlike in the other cases, and nothing
  // of the folder is left but the mark.
  EXPECT_EQ(ShortPath(Native("/data/" + long_name)), Native("\u2026/" + long_name));
  // Never within a character: the folder's start is cut at a character's start.
  const std::string accented_folder = Native(std::string("/").append(21, 'a'));
  std::string wide = accented_folder;
  // Each é takes two bytes in UTF-8, so the folder is 22 + 60 = 82 bytes and the cut falls among
  // the two-byte characters.
  for (int i = 0; i < 30; ++i) wide += "\u00e9";
  const std::string wide_cut = ShortPath(JoinPath(wide, "database.vrk"));
  EXPECT_LE(wide_cut.size(), kNoticePathBytes);
  const size_t mark = wide_cut.find("\u2026");
  ASSERT_NE(mark, std::string::npos) << wide_cut;
  // The first 22 bytes are ASCII. An even number of bytes between them and the mark means that
  // whole characters were kept; an odd one would leave half an é, which is invalid UTF-8.
  EXPECT_EQ((mark - accented_folder.size()) % 2, 0u) << "cut within a character: " << wide_cut;
}

// FailureText adds no closing stop of its own, since callers go on with the sentence. Where a
// failure has several paths, the first is the one told.
TEST(FailureTextTest, NamesTheFileOrFolderTheFailureIsAbout) {
  const std::string japanese_missing =
      "\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002";
  struct Case {
    const char* name;
    Failure failure;
    std::string text;
  };
  // The path goes in front only where the reason does not name it already; otherwise the user
  // would read it twice. A temporary copy shows under its final name: ".4711-9f3e0c1d.partial" is
  // dropped, while ".notes-draft.partial", with no number before the dash, stays.
  const Case cases[] = {
      {"the OS's message, after the path",
       Failure("Copy file", 2, "", SystemError::kNotFound, "No such file or directory",
               "No such file or directory", {"/data/database.vrk", "/b/AutoBackup_x"}),
       "/data/database.vrk: No such file or directory"},
      {"the program's words, which quote the path",
       ProgramFailure("Create folder", {"/media/usb"}, SystemError::kNotFound,
                      "the backup folder \"/media/usb\" does not exist", "is its drive connected?"),
       "the backup folder \"/media/usb\" does not exist"},
      {"a message of its own stop, kept as it is",
       Failure("Copy file", 2, "", SystemError::kNotFound, japanese_missing, japanese_missing,
               {"C:\\data\\database.vrk"}),
       "C:\\data\\database.vrk: " + japanese_missing},
      {"no path at all",
       Failure(kProgramSource, 0, "no database folder is chosen", SystemError::kNotFound,
               "no database folder is chosen"),
       "no database folder is chosen"},
      {"only a description", Failure(kProgramSource, 0, "something broke"), "something broke"},
      {"a temporary copy, as the file it stands for",
       Failure("Copy file", 28, "", SystemError::kNoSpace, "No space left on device", "",
               {"/b/database.vrk.4711-9f3e0c1d.partial"}),
       "/b/database.vrk: No space left on device"},
      {"a name only like a temporary one",
       Failure("Copy file", 28, "", SystemError::kNoSpace, "No space left on device", "",
               {"/b/my.notes-draft.partial"}),
       "/b/my.notes-draft.partial: No space left on device"},
      {"trailing line ends go",
       Failure("Copy file", 5, "", SystemError::kIo, "Input/output error\r\n", "", {"/d/x"}),
       "/d/x: Input/output error"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureText(c.failure), c.text) << c.name;

  // A long reason is cut, marked by "…"; a long path loses the middle of its folder.
  const Failure wordy("Copy file", 0, "", SystemError::kOther, std::string(200, 'x'), "",
                      {Native(std::string("/").append(80, 'f').append("/database.vrk"))});
  const std::string text = FailureText(wordy);
  EXPECT_NE(text.find(Native("\u2026/database.vrk: xxx")), std::string::npos) << text;
  // The mark is three bytes long, so the last four bytes are the mark and the last x kept.
  EXPECT_EQ(text.substr(text.size() - 4), "x\u2026") << text;
  // Uncut, the text would be 94 bytes of path, 2 of ": " and 200 of reason, 296 in all.
  EXPECT_LT(text.size(), 160u) << text;
}

TEST(NoticeTest, AFailedRunIsCriticalNamesTheFileAndOpensTheLog) {
  // This reason already ends in a stop and the Japanese one in an ideographic stop, so both show
  // whether the notice adds another before its next sentence.
  const Failure full =
      ProgramFailure("Copy file", {"/b"}, SystemError::kNoSpace, "No space left on device.");
  const std::string japanese_missing =
      "\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002";
  const Failure japanese("Copy file", 2, "", SystemError::kNotFound, japanese_missing,
                         japanese_missing, {"C:\\data\\database.vrk"});
  struct Case {
    const char* name;
    Failure failure;
    // Whether the run's entry reached the log. It decides both the last sentence of the text and
    // whether there is an action.
    bool logged;
    std::string text;
  };
  const Case cases[] = {
      {"logged", full, true,
       "Backup failed: /b: No space left on device. Details are in errorlog.txt."},
      {"the log not writable", full, false,
       "Backup failed: /b: No space left on device. errorlog.txt cannot be written."},
      {"one stop only after the system's own", japanese, true,
       "Backup failed: C:\\data\\database.vrk: " + japanese_missing +
           " Details are in errorlog.txt."},
      {"the program's words",
       ProgramFailure("Create folder", {"/media/usb"}, SystemError::kNotFound,
                      "the backup folder \"/media/usb\" does not exist"),
       true,
       "Backup failed: the backup folder \"/media/usb\" does not exist. Details are in "
       "errorlog.txt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Notice notice = FailedRunNotice(c.failure, c.logged, kLog);
    EXPECT_EQ(notice.text, c.text);
    EXPECT_EQ(notice.severity, Notice::Severity::kFailure);
    // These two checks state the rule apart from the exact texts: no doubled stop, and no ASCII
    // stop after an ideographic one. They hold for new cases only if their paths contain no "..".
    EXPECT_EQ(notice.text.find(".."), std::string::npos) << notice.text;
    EXPECT_EQ(notice.text.find("\u3002."), std::string::npos) << notice.text;
    if (c.logged) {
      // The checks below dereference the action, so a missing one has to end the test here.
      ASSERT_TRUE(notice.action.has_value());
      EXPECT_EQ(notice.action->label, "Open error log");
      EXPECT_EQ(notice.action->path, kLog);
      EXPECT_EQ(notice.action->target, Notice::Action::Target::kFile);
    } else {
      // An error log that cannot be written holds nothing of this run to open.
      EXPECT_FALSE(notice.action.has_value());
    }
  }
}

TEST(NoticeTest, ABackupMadeOpensItsFolder) {
  const std::string root = JoinPath("/media/usb", "backups");
  const Notice made = MadeBackupNotice(root, "AutoBackup_12-22-2026_12-01-05-AM");
  EXPECT_EQ(made.text, "Backup made: AutoBackup_12-22-2026_12-01-05-AM");
  EXPECT_EQ(made.severity, Notice::Severity::kInfo);
  ASSERT_TRUE(made.action.has_value());
  EXPECT_EQ(made.action->label, "Open backup folder");
  // Root and name are passed separately, and the action joins them; the text shows the name alone.
  EXPECT_EQ(made.action->path, JoinPath(root, "AutoBackup_12-22-2026_12-01-05-AM"));
  EXPECT_EQ(made.action->target, Notice::Action::Target::kFolder);
  // Without the folder's name, the root it is in.
  const Notice unnamed = MadeBackupNotice(root, "");
  ASSERT_TRUE(unnamed.action.has_value());
  EXPECT_EQ(unnamed.action->path, root);
}

TEST(NoticeTest, ACleanupThatKeptAFolderMakesTheBackupAWarningThatOpensTheLog) {
  const std::string root = JoinPath("/media/usb", "backups");
  const std::string name = "AutoBackup_12-22-2026_12-01-05-AM";
  const Failure held =
      KeptFolder("/b/AutoBackup_12-01-2026_12-01-00-AM", "another run is writing a copy into it");
  // The stop after "Permission denied." must move when a count follows: the expected text reads
  // "Permission denied (and 2 more)." and not "denied. (and 2 more)".
  const Failure denied("Delete file", 13, "", SystemError::kAccessDenied, "Permission denied.",
                       "Permission denied.", {"/b/AutoBackup_12-02-2026_12-01-00-AM/x"});
  // The reason holds the file's name but not its folder. That is enough for the path to be left
  // out in front.
  const Failure in_use = ProgramFailure("Copy file", {"/data/database.vrk"}, SystemError::kBusy,
                                        "database.vrk was open in another program");
  struct Case {
    const char* name;
    // What the copy itself warned of, apart from the cleanup. With it the text opens with that
    // warning and the backup's name, and the kept folder follows in a sentence of its own.
    std::optional<Failure> warning;
    // Only the first is told in words and the others are counted: three entries give "(and 2
    // more)", so their order matters.
    std::vector<Failure> kept;
    bool logged;
    std::string text;
  };
  const Case cases[] = {
      {"one folder",
       std::nullopt,
       {held},
       true,
       "Backup made, but the cleanup kept a folder: /b/AutoBackup_12-01-2026_12-01-00-AM: "
       "another run is writing a copy into it. Details are in errorlog.txt."},
      {"several, the first told",
       std::nullopt,
       {denied, held, held},
       true,
       "Backup made, but the cleanup kept a folder: /b/AutoBackup_12-02-2026_12-01-00-AM/x: "
       "Permission denied (and 2 more). Details are in errorlog.txt."},
      {"the log not writable",
       std::nullopt,
       {held},
       false,
       "Backup made, but the cleanup kept a folder: /b/AutoBackup_12-01-2026_12-01-00-AM: "
       "another run is writing a copy into it. errorlog.txt cannot be written."},
      {"beside the copy's own warning",
       in_use,
       {denied},
       true,
       "Backup made with a warning: " + name +
           ": database.vrk was open in another program. The cleanup also kept a folder: "
           "/b/AutoBackup_12-02-2026_12-01-00-AM/x: Permission denied. Details are in "
           "errorlog.txt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Notice notice = CleanupKeptNotice(root, name, c.warning, c.kept, c.logged, kLog);
    EXPECT_EQ(notice.text, c.text);
    EXPECT_EQ(notice.severity, Notice::Severity::kWarning);
    ASSERT_TRUE(notice.action.has_value());
    // The log tells what was kept and why; without it, the backup made is what there is to see.
    EXPECT_EQ(notice.action->path, c.logged ? kLog : JoinPath(root, name));
  }
  // A failed run tells what its cleanup kept too, in the one notice of the run.
  const Failure full =
      ProgramFailure("Copy file", {"/b"}, SystemError::kNoSpace, "No space left on device.");
  // The kept folder stands between the reason and the pointer to the log, which stays last.
  EXPECT_EQ(FailedRunNotice(full, true, kLog, {held}).text,
            "Backup failed: /b: No space left on device. The cleanup also kept a folder: "
            "/b/AutoBackup_12-01-2026_12-01-00-AM: another run is writing a copy into it. "
            "Details are in errorlog.txt.");
}

TEST(NoticeTest, OtherFailuresAreCriticalAndPointAtTheLog) {
  // The date in the text is cut from the folder's name: the part between the underscores,
  // 12-20-2026, without the time.
  const Notice damaged = DamagedCopyNotice("AutoBackup_12-20-2026_12-01-00-AM", true, kLog);
  EXPECT_EQ(damaged.text, "The backup of 12-20-2026 is damaged");
  EXPECT_EQ(damaged.severity, Notice::Severity::kFailure);
  ASSERT_TRUE(damaged.action.has_value());
  EXPECT_EQ(damaged.action->path, kLog);
  // As with a failed run, there is no log to open when the entry could not be written.
  EXPECT_FALSE(DamagedCopyNotice("AutoBackup_12-20-2026_12-01-00-AM", false, kLog).action);

  const Notice restore_failed = RestoreFailedNotice("not restored", true, kLog);
  EXPECT_EQ(restore_failed.severity, Notice::Severity::kFailure);
  EXPECT_EQ(restore_failed.action->path, kLog);
  // A restore that worked opens the folder passed in, not the log.
  const Notice restored = RestoredNotice("restored", "/data");
  EXPECT_EQ(restored.severity, Notice::Severity::kInfo);
  ASSERT_TRUE(restored.action.has_value());
  EXPECT_EQ(restored.action->path, "/data");
  EXPECT_EQ(restored.action->target, Notice::Action::Target::kFolder);

  // This notice is given neither a log path nor a logged flag, so it has nothing to open.
  const Notice menu = MenuFailureNotice("Start at login could not be changed: x.");
  EXPECT_EQ(menu.severity, Notice::Severity::kFailure);
  EXPECT_FALSE(menu.action.has_value());
}

}  // namespace
