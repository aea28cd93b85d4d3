#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/backup_status.h"
#include "faulty_file_system.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace {

// The OS's message as a notice shows it: without the full stop and line break some end with.
std::string Untrailed(std::string text) {
  while (!text.empty() &&
         (text.back() == '.' || text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

Failure FailureOf(const std::function<void()>& work) {
  std::optional<Failure> failure = CatchFailure(work);
  if (!failure) ADD_FAILURE() << "the operation did not fail";
  return failure.value_or(Failure("none", 0, "none"));
}

}  // namespace

// Each failure carries the kind of trouble it is, decided where it was made, and the OS's own
// message as its reason, whether the OS refused the call or the test file system did in its
// place with this platform's number.
TEST(FailureTest, FaultsCarryTheirKindThePathAndTheOsMessage) {
  TempDir dir;
  dir.Write("full/file", "x");
  const std::string file = dir.Write("file", "x");
  FileSystem& real = RealFileSystem();
  FaultyFileSystem faulty(real);
  faulty.FailOn(FaultyFileSystem::Op::kWriteFileAtomically, "read-only", SystemError::kReadOnly);
  faulty.FailOn(FaultyFileSystem::Op::kReadFile, "held", SystemError::kBusy);
  faulty.FailOn(FaultyFileSystem::Op::kAppend, "full disk", SystemError::kNoSpace);
  faulty.FailOn(FaultyFileSystem::Op::kRemoveFile, "locked", SystemError::kAccessDenied);
  struct Case {
    const char* name;
    std::function<void()> work;
    SystemError kind;
    std::string path;
  };
  const Case cases[] = {
      {"a missing folder", [&] { real.List(dir / "missing"); }, SystemError::kNotFound,
       dir / "missing"},
      {"a file below a missing folder", [&] { real.Inspect(dir / "missing/file"); },
       SystemError::kNotFound, dir / "missing/file"},
      {"a folder that is not empty", [&] { real.RemoveEmptyFolder(dir / "full"); },
       SystemError::kAlreadyExists, dir / "full"},
      {"a read-only file", [&] { faulty.WriteFileAtomically(dir / "read-only", "x"); },
       SystemError::kReadOnly, dir / "read-only"},
      {"a file another program holds", [&] { faulty.ReadFile(dir / "held", 10); },
       SystemError::kBusy, dir / "held"},
      {"a full disk", [&] { faulty.Append(dir / "full disk", "x"); }, SystemError::kNoSpace,
       dir / "full disk"},
      {"a file that may not be deleted", [&] { faulty.RemoveFile(dir / "locked"); },
       SystemError::kAccessDenied, dir / "locked"},
  };
  for (const Case& c : cases) {
    const Failure failure = FailureOf(c.work);
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.description;
    EXPECT_EQ(failure.paths, std::vector<std::string>{c.path}) << c.name;
    EXPECT_EQ(failure.os_text, SystemErrorText(failure.number)) << c.name;
    EXPECT_EQ(failure.description, failure.source + " \"" + c.path + "\": " + failure.os_text)
        << c.name;
    EXPECT_EQ(ShortReason(failure), Untrailed(SystemErrorText(failure.number))) << c.name;
    EXPECT_EQ(IsInUseByAnotherProgram(failure), c.kind == SystemError::kBusy) << c.name;
  }
}

// Failures the program finds itself read as its own words, with the kind it gave them and
// this platform's number for that kind in the error report.
TEST(FailureTest, TheProgramsOwnFailuresKeepTheirWordsAndKind) {
  const Failure made = ProgramFailure("Copy file", {"/a", "/b"}, SystemError::kTooLarge,
                                      "the file is too large", "it is not copied");
  EXPECT_EQ(made.description,
            "Copy file \"/a\" to \"/b\": the file is too large; it is not copied");
  EXPECT_EQ(made.number, SystemErrorNumber(SystemError::kTooLarge));
  EXPECT_EQ(made.kind, SystemError::kTooLarge);
  EXPECT_TRUE(made.os_text.empty());
  EXPECT_EQ(ShortReason(made), "the file is too large");
  const Failure kept = WithDetail(made, "kept");
  EXPECT_EQ(kept.description, made.description + "; kept");
  EXPECT_EQ(ShortReason(kept), "the file is too large");
  EXPECT_EQ(kept.kind, made.kind);
  // An error number alone still says what kind of trouble it is.
  for (SystemError kind : {SystemError::kNotFound, SystemError::kBusy, SystemError::kNoSpace,
                           SystemError::kReadOnly, SystemError::kAccessDenied})
    EXPECT_EQ(Failure("s", SystemErrorNumber(kind), "m").kind, kind);
  EXPECT_EQ(Failure(kProgramSource, 0, "m").kind, SystemError::kOther);
}

// The reason comes from the failure's parts, so quotes, colons and "; " in a path do not
// change it.
TEST(FailureTest, TheShortReasonDoesNotDependOnWhatThePathHolds) {
  TempDir dir;
  // A folder name with a quote, a colon and a semicolon; Windows refuses such a name, POSIX
  // finds it missing: either way the reason is the OS's message.
  const std::string odd = dir / "a\": b; c/file";
  const Failure refused = FailureOf([&] { RealFileSystem().Inspect(odd); });
  EXPECT_EQ(ShortReason(refused), Untrailed(SystemErrorText(refused.number)))
      << refused.description;
  EXPECT_NE(refused.description.find(odd), std::string::npos);

  const std::string root = "/m/a; b";
  const Failure missing = ProgramFailure("Create folder", {root}, SystemError::kNotFound,
                                         "the backup folder \"" + root + "\" does not exist",
                                         "is its drive connected?");
  EXPECT_EQ(ShortReason(missing), "the backup folder \"/m/a; b\" does not exist");
  const Failure quoted = ProgramFailure("Read folder date", {"/m/x\": y"},
                                        SystemError::kInvalidData, "the name carries no date");
  EXPECT_EQ(ShortReason(quoted), "the name carries no date");
}
