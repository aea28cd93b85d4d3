/*
 * Runs CopySingleFile on real files in temporary folders and checks both the outcome it returns
 * and what is left on disk. Trouble comes in through the file system argument: a wrapper around
 * RealFileSystem() fails, refuses or alters an operation, while the checks read the results
 * through the real one. Pauses are measured on a FakeClock handed to the copy. The rule behind the
 * tests is that data goes into a partial file beside the destination and takes the destination's
 * name by a rename at the end, so a failed copy leaves an older one as it was and no partial file
 * behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backup/mod_file_copy.h"
#include "fake_clock.h"
#include "faulty_file_system.h"
#include "report_watch.h"
#include "tampering_file_system.h"
#include "temp_dir.h"

namespace {

const FileCopyProgress kNoProgress = nullptr;

// Appends to the source while its copy is in flight, as a database being written would.
class GrowingSource : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  // The base copy runs first and the append after it, so the temporary file holds the source as it
  // was, while the source is already longer when CopySingleFile goes on. No try can therefore end
  // with a source equal to its copy.
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    CopiedData copied = FaultyFileSystem::CopyData(source, destination, chunk_bytes, progress);
    RealFileSystem().Append(source, "more");
    return copied;
  }
};

// Refuses the first `refusals` copies as a program that holds the source would, each after
// part of the data went into the temporary file (here: all of it, and some more).
class RefusingSource : public FaultyFileSystem {
 public:
  RefusingSource(FileSystem& inner, int refusals, SystemError error)
      : FaultyFileSystem(inner), refusals_(refusals), error_(error) {}
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    // The base class copies and counts the call before the refusal, so Calls(kCopyData) includes
    // the tries that end in a throw.
    CopiedData copied = FaultyFileSystem::CopyData(source, destination, chunk_bytes, progress);
    // The comparison uses the value before the decrement: with refusals_ at 2, the first two calls
    // see 2 and 1 and throw, and the third sees 0 and returns its copy.
    if (refusals_-- > 0) {
      // Makes the temporary file longer than the source, so a next try that continued it, or wrote
      // over it without truncating it, would leave these bytes in the finished copy.
      RealFileSystem().Append(destination, "left by the refused try");
      throw OsFailure("Read file", {source}, SystemErrorNumber(error_));
    }
    return copied;
  }

 private:
  int refusals_;
  SystemError error_;
};

}  // namespace

TEST(CopySingleFileTest, CopiesAndOverwritesWithoutLeavingATemporaryFile) {
  FakeClock clock;
  TempDir dir;
  // The length is given because the text holds a NUL: 3 + 1 + 4 = 8 bytes. Built from the bare
  // literal, the string would end after "new" and the test would no longer cover binary data.
  std::string source = dir.Write("data/database.vrk", std::string("new\0data", 8));
  // At 21 bytes this is longer than the 8 that replace it, so a copy written over it in place
  // would show a leftover tail.
  std::string destination = dir.Write("backup/database.vrk", "older and longer copy");
  EXPECT_EQ(CopySingleFile(source, destination, 0, RealFileSystem(), clock, kNoProgress).failure,
            std::nullopt);
  EXPECT_EQ(ReadWhole(destination), std::string("new\0data", 8));
  EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty());

  // With 1 as the third argument an existing destination is refused instead of replaced, as it was
  // with 0 above. The destination already holds the new data, so the check below shows that it is
  // still whole after the refusal.
  std::optional<Failure> refused =
      CopySingleFile(source, destination, 1, RealFileSystem(), clock, kNoProgress).failure;
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, SystemErrorNumber(SystemError::kAlreadyExists));
  EXPECT_EQ(ReadWhole(destination), std::string("new\0data", 8));
}

TEST(CopySingleFileTest, AFailedCopyLeavesNoPartialFileAndKeepsAnOlderCopy) {
  FakeClock clock;
  struct Case {
    const char* name;
    FaultyFileSystem::Op op;
    const char* path_part;
    SystemError error;
  };
  // The faults hit three successive stages: filling the partial file, giving it the final name,
  // and looking at it once it is written. Matching ".partial" keeps the first and last faults away
  // from the source, whose path has no such part.
  const Case cases[] = {
      {"disk full while copying", FaultyFileSystem::Op::kCopyData, ".partial",
       SystemError::kNoSpace},
      {"rename refused", FaultyFileSystem::Op::kRename, "backup/database.vrk", SystemError::kIo},
      {"copy unreadable after writing", FaultyFileSystem::Op::kInspect, ".partial",
       SystemError::kIo},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = dir.Write("data/database.vrk", "fresh");
    std::string destination = dir.Write("backup/database.vrk", "earlier good copy");
    // A new wrapper for each case, so that the fault of one case cannot also fire in the next.
    FaultyFileSystem faulty(RealFileSystem());
    faulty.FailOn(c.op, Native(c.path_part), c.error);
    std::optional<Failure> failure =
        CopySingleFile(source, destination, 0, faulty, clock, kNoProgress).failure;
    ASSERT_TRUE(failure) << c.name;
    // The failure arrives whole: the operation, the OS's number and its message.
    EXPECT_EQ(failure->number, SystemErrorNumber(c.error)) << c.name;
    EXPECT_FALSE(failure->source.empty()) << c.name;
    EXPECT_NE(failure->description.find(MessageOf(c.error)), std::string::npos)
        << c.name << ": " << failure->description;
    EXPECT_EQ(ReadWhole(destination), "earlier good copy") << c.name;
    EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty()) << c.name;
  }
}

// A missing source, a folder as source, and a missing source together with a missing destination
// folder each come back as a failure in the outcome, not as an exception. The destination name
// must stay free afterwards.
TEST(CopySingleFileTest, RefusesSourcesThatAreNotFiles) {
  FakeClock clock;
  TempDir dir;
  dir.MakeFolder("data/folder.vrk");
  dir.MakeFolder("backup");
  EXPECT_TRUE(CopySingleFile(dir / "data/missing.vrk", dir / "backup/database.vrk", 0,
                             RealFileSystem(), clock, kNoProgress)
                  .failure);
  EXPECT_TRUE(CopySingleFile(dir / "data/folder.vrk", dir / "backup/database.vrk", 0,
                             RealFileSystem(), clock, kNoProgress)
                  .failure);
  EXPECT_TRUE(CopySingleFile(dir / "data/missing.vrk", dir / "nowhere/database.vrk", 0,
                             RealFileSystem(), clock, kNoProgress)
                  .failure);
  EXPECT_FALSE(dir.Exists("backup/database.vrk"));
  EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty());
}

TEST(CopySingleFileTest, ASourceThatKeepsChangingIsKeptAsLastCopiedWithAWarning) {
  FakeClock clock;
  TempDir dir;
  std::string source = dir.Write("data/database.vrk", "state one");
  dir.MakeFolder("backup");
  GrowingSource growing(RealFileSystem());
  // Watches the progress reports on the clock that the copy sleeps on, so LongestWait() can be
  // compared with the retry settings.
  ReportWatch watch(clock);
  const CopyRetry retry;
  CopyOutcome outcome =
      CopySingleFile(source, dir / "backup/database.vrk", 0, growing, clock, watch.Report(), retry);
  // The message after << is evaluated only when the assertion fails, which is when failure holds a
  // value, so the dereference is valid. The assertion on the warning below likewise guards the
  // lines that read it.
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  ASSERT_TRUE(outcome.warning);
  EXPECT_NE(outcome.warning->reason.find("may be from the middle of a change"), std::string::npos)
      << outcome.warning->description;
  // Whoever reads the log is told which backup it is.
  EXPECT_EQ(outcome.warning->paths, std::vector<std::string>{dir / "backup"});
  // Three tries, each followed by one more write: the copy holds the state of the third.
  EXPECT_EQ(ReadWhole(dir / "backup/database.vrk"), "state onemoremore");
  EXPECT_EQ(ReadWhole(source), "state onemoremoremore");
  EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty());
  // Two whole pauses between the three tries, and reported all through them, where a stop is seen.
  EXPECT_EQ(clock.Slept(), 2 * retry.pause);
  EXPECT_LE(watch.LongestWait(), retry.report_every);
}

// Tells a source in use, which is worth another try, from other errors, which end the copy at
// once. The expected numbers rest on a default CopyRetry that gives three tries; a change of that
// default changes this table and the test above.
TEST(CopySingleFileTest, ASourceInUseIsTriedAgainFromTheStartOtherFailuresAreNot) {
  struct Case {
    const char* name;
    int refusals;
    SystemError error;
    int tries;
    bool copied;
  };
  // The refusals are chosen to expose the limits. With three refusals a fourth try would succeed,
  // so a failure proves that the copy stops at three. The device error is raised once, so a second
  // try would succeed too, and one counted call proves that there was none.
  const Case cases[] = {
      {"in use at the first try", 1, SystemError::kBusy, 2, true},
      {"in use at two tries", 2, SystemError::kBusy, 3, true},
      {"in use at every try", 3, SystemError::kBusy, 3, false},
      {"a device error", 1, SystemError::kIo, 1, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Comes to 100,014 bytes, which is why the comparison below uses EXPECT_TRUE with ==:
    // EXPECT_EQ would print both strings when they differ.
    const std::string content = "the database, " + std::string(100000, 'x');
    std::string source = dir.Write("data/database.vrk", content);
    std::string destination = dir.Write("backup/database.vrk", "earlier good copy");
    RefusingSource refusing(RealFileSystem(), c.refusals, c.error);
    FakeClock clock;
    ReportWatch watch(clock);
    const CopyRetry retry;
    CopyOutcome outcome =
        CopySingleFile(source, destination, 0, refusing, clock, watch.Report(), retry);
    EXPECT_EQ(refusing.Calls(FaultyFileSystem::Op::kCopyData), c.tries) << c.name;
    // Pauses lie between tries, with none after the last: three refused tries make two pauses, and
    // a device error at the first try makes none.
    EXPECT_EQ(clock.Slept(), (c.tries - 1) * retry.pause) << c.name << ": a pause between tries";
    EXPECT_LE(watch.LongestWait(), retry.report_every) << c.name << ": no report during a pause";
    // Having been in use is no reason for a warning once a later try copies a source that did not
    // change.
    EXPECT_FALSE(outcome.warning) << c.name;
    if (c.copied) {
      ASSERT_FALSE(outcome.failure) << c.name << ": " << outcome.failure->description;
      // Nothing of a refused try is left in the copy.
      EXPECT_TRUE(ReadWhole(destination) == content) << c.name << ": the copy differs";
    } else {
      ASSERT_TRUE(outcome.failure) << c.name;
      EXPECT_EQ(outcome.failure->number, SystemErrorNumber(c.error)) << c.name;
      EXPECT_NE(outcome.failure->description.find(MessageOf(c.error)), std::string::npos)
          << c.name << ": " << outcome.failure->description;
      EXPECT_EQ(ReadWhole(destination), "earlier good copy") << c.name;
    }
    EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty()) << c.name;
  }
}

// Covers the order of the last steps: the copy is read back and compared, then the hook runs with
// the proven copy, then the rename follows. A problem in either of the first two must stop the
// rename.
TEST(CopySingleFileTest, OnlyACopyThatReadsBackAsReadTakesItsName) {
  struct Case {
    const char* name;
    bool flip;        // the disk gives back other bytes
    bool hook_fails;  // what is to be written before the rename fails
    bool copied;
  };
  const Case cases[] = {
      {"read back as read", false, false, true},
      {"read back otherwise", true, false, false},
      {"the step before the rename fails", false, true, false},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    TempDir dir;
    std::string source = dir.Write("data/database.vrk", "fresh data");
    std::string destination = dir.Write("backup/database.vrk", "earlier good copy");
    TamperingFileSystem tampering(RealFileSystem());
    tampering.flip_copy_read_back = c.flip;
    // A list and not a single string, so that a second call of the hook would show as a second
    // entry.
    std::vector<std::string> told;
    CopyOutcome outcome =
        CopySingleFile(source, destination, 0, tampering, clock, kNoProgress, CopyRetry{},
                       [&](const ProvenCopy& copy) {
                         told.push_back(copy.sha256);
                         // The copy lies under its temporary name, whole, until the hook returns.
                         EXPECT_EQ(ReadWhole(copy.partial), "fresh data") << c.name;
                         // Thrown out of the hook, this has to come back as outcome.failure. The
                         // hash was recorded before the throw, so told holds one entry in this
                         // case too.
                         if (c.hook_fails)
                           throw ProgramFailure("Write file", {dir / "backup/database.vrk.sha256"},
                                                SystemError::kNoSpace, "full");
                       });
    EXPECT_EQ(!outcome.failure, c.copied) << c.name;
    // With flipped bytes the list stays empty: the hook is not told of a copy that failed its
    // read-back.
    EXPECT_EQ(told, c.flip ? std::vector<std::string>{}
                           : std::vector<std::string>{Sha256Of("fresh data")})
        << c.name;
    EXPECT_EQ(ReadWhole(destination), c.copied ? "fresh data" : "earlier good copy") << c.name;
    // Hash and size describe a finished copy. After a failure they are an empty string and 0, even
    // where the hook had already been given the hash; "fresh data" is 10 bytes.
    EXPECT_EQ(outcome.sha256, c.copied ? Sha256Of("fresh data") : "") << c.name;
    EXPECT_EQ(outcome.bytes, c.copied ? 10u : 0u) << c.name;
    EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty()) << c.name;
  }
}
