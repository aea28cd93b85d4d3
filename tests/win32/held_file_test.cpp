// Files that a second process holds while this one copies: a database its own program keeps
// open, and the temporary file of a copy that another copy of the program is making. The
// second process is vrk_file_holder, built beside this program.
#include <filesystem>
#include <random>

#include "backup/mod_file_copy.h"
#include "engine_fixture.h"
#include "platform/win32_text.h"
#include "report_watch.h"

namespace {

// The other process, started for the life of the object with the given arguments; it holds
// its file until it is released or killed, and is killed when the object goes.
class Holder {
 public:
  explicit Holder(const std::wstring& arguments) {
    static int started = 0;
    const std::wstring events = L"vrk-file-holder-" + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + std::to_wstring(++started);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, (events + L"-ready").c_str());
    stop_ = CreateEventW(nullptr, TRUE, FALSE, (events + L"-stop").c_str());
    std::wstring command = L"\"" + HelperPath() + L"\" " + arguments + L" " + events;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started_process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started_process)) {
      error_ = "cannot start " + ToUtf8(command) + ": " + WindowsMessage(GetLastError());
      return;
    }
    CloseHandle(started_process.hThread);
    process_ = started_process.hProcess;
    const HANDLE either[] = {ready_, process_};
    DWORD woke = WaitForMultipleObjects(2, either, FALSE, 60000);
    holding_ = woke == WAIT_OBJECT_0;
    if (woke == WAIT_OBJECT_0 + 1)
      error_ = "it ended with status " + std::to_string(ExitCode());
    else if (!holding_)
      error_ = "it never said it holds the file";
  }
  ~Holder() {
    if (process_ && !ended_) Kill();
    for (HANDLE handle : {process_, ready_, stop_})
      if (handle) CloseHandle(handle);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holding() const { return holding_; }
  const std::string& error() const { return error_; }

  // Tells it to let go and end; its exit status once it has.
  DWORD Release() {
    SetEvent(stop_);
    return WaitForEnd();
  }
  // Ends it at once, as a crash or the task manager does: it closes nothing itself.
  void Kill() {
    TerminateProcess(process_, 9);
    WaitForEnd();
  }

 private:
  static std::wstring HelperPath() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self.substr(0, self.find_last_of(L"\\/") + 1) + L"vrk_file_holder.exe";
  }
  DWORD WaitForEnd() {
    ended_ = WaitForSingleObject(process_, 60000) == WAIT_OBJECT_0;
    return ExitCode();
  }
  DWORD ExitCode() {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE process_ = nullptr;
  bool holding_ = false;
  bool ended_ = false;
  std::string error_;
};

std::wstring Quoted(const std::string& path) {
  return L"\"" + ToWide(path) + L"\"";
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// Whether the file is there and can be opened: one marked for deletion, which goes once its
// last handle closes, cannot.
bool StillThere(const std::string& path) {
  return !CatchFailure([&] { RealFileSystem().Inspect(path); });
}

}  // namespace

TEST(HeldDatabaseTest, CopiedWhileItsProgramLetsItBeReadRefusedAfterThreeTriesWhenNot) {
  struct Case {
    const char* name;
    const wchar_t* share;
    DWORD refusal;  // what Windows answers every try, or 0 when the copy is made
  };
  const Case cases[] = {
      {"open for writing, sharing reading", L"read", 0},
      {"open for writing, sharing reading and writing", L"read-write", 0},
      {"open sharing nothing", L"none", ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string content = RandomBytes(3u << 20, 1);
    const std::string source = dir.Write("data/database.vrk", content);
    const std::string destination = JoinPath(dir.MakeFolder("backup"), "database.vrk");
    Holder holder(L"open " + Quoted(source) + L" " + c.share);
    ASSERT_TRUE(holder.holding()) << c.name << ": " << holder.error();
    FaultyFileSystem counted(RealFileSystem());
    FakeClock clock;
    ReportWatch watch(clock);
    const CopyRetry retry;
    CopyOutcome outcome =
        CopySingleFile(source, destination, 0, counted, clock, watch.Report(), retry);
    EXPECT_EQ(holder.Release(), 0u) << c.name;
    if (c.refusal == 0) {
      ASSERT_FALSE(outcome.failure) << c.name << ": " << outcome.failure->description;
      EXPECT_FALSE(outcome.warning) << c.name;
      EXPECT_TRUE(ReadWhole(destination) == content) << c.name << ": the copy differs";
      EXPECT_EQ(counted.Calls(FaultyFileSystem::Op::kCopyData), 1) << c.name;
    } else {
      ASSERT_TRUE(outcome.failure) << c.name;
      // The refusal as Windows gave it: its number and its message, naming the file.
      EXPECT_EQ(outcome.failure->number, static_cast<long>(c.refusal)) << c.name;
      EXPECT_NE(outcome.failure->description.find(SystemErrorText(c.refusal)), std::string::npos)
          << outcome.failure->description;
      EXPECT_NE(outcome.failure->description.find(source), std::string::npos)
          << outcome.failure->description;
      EXPECT_EQ(counted.Calls(FaultyFileSystem::Op::kCopyData), 3) << c.name << ": three tries";
      EXPECT_EQ(clock.Slept(), 2 * retry.pause) << c.name << ": a pause between two tries";
      EXPECT_LE(watch.LongestWait(), retry.report_every) << c.name << ": no report during a pause";
      EXPECT_EQ(RealFileSystem().Kind(destination), EntryKind::kMissing) << c.name;
    }
    EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty()) << c.name;
  }
}

TEST(HeldDatabaseTest, ADatabaseLetGoDuringAPauseIsCopied) {
  TempDir dir;
  const std::string content = RandomBytes(1u << 20, 2);
  const std::string source = dir.Write("data/database.vrk", content);
  const std::string destination = JoinPath(dir.MakeFolder("backup"), "database.vrk");
  Holder holder(L"open " + Quoted(source) + L" none");
  ASSERT_TRUE(holder.holding()) << holder.error();
  FaultyFileSystem counted(RealFileSystem());
  FakeClock clock;
  bool released = false;
  CopyOutcome outcome =
      CopySingleFile(source, destination, 0, counted, clock, [&](std::uint64_t, std::uint64_t) {
        if (released) return;
        released = true;
        EXPECT_EQ(holder.Release(), 0u);
      });
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  EXPECT_FALSE(outcome.warning);
  EXPECT_TRUE(released);
  EXPECT_TRUE(ReadWhole(destination) == content) << "the copy differs";
  EXPECT_EQ(counted.Calls(FaultyFileSystem::Op::kCopyData), 2) << "refused once, then copied";
  EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty());
}

using HeldDatabaseRunTest = EngineTest;

TEST_F(HeldDatabaseRunTest, ADatabaseHeldWithoutSharingIsLoggedWithWindowsReason) {
  Holder holder(L"open " + Quoted(dir_ / "data/database.vrk") + L" none");
  ASSERT_TRUE(holder.holding()) << holder.error();
  ReportWatch watch(clock_);
  const auto report = watch.Report();
  Run([&](int) { report(0, 0); });  // three tries, with the run's own pauses between them
  EXPECT_EQ(holder.Release(), 0u);
  const std::string log = ErrorLogText();
  EXPECT_EQ(FailureLines(), 1) << log;
  EXPECT_EQ(ErrorReports(), 1) << log;
  EXPECT_NE(log.find("Error #: " + std::to_string(ERROR_SHARING_VIOLATION)), std::string::npos)
      << log;
  EXPECT_NE(log.find(SystemErrorText(ERROR_SHARING_VIOLATION)), std::string::npos) << log;
  EXPECT_EQ(clock_.Slept(), 2 * CopyRetry{}.pause) << "a pause between each two of the tries";
  EXPECT_LE(watch.LongestWait(), CopyRetry{}.report_every) << "no report during a pause";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ToWide(dir_.path())))
    EXPECT_NE(entry.path().extension(), L".partial") << entry.path().string();
}

TEST(HeldTemporaryFileTest, KeptWhileItsProgramRunsRemovedOnceItHasEnded) {
  struct Case {
    const char* name;
    bool killed;
  };
  for (const Case& c : {Case{"ended", false}, Case{"killed", true}}) {
    TempDir dir;
    const std::string folder = dir.MakeFolder("AutoBackup_12-22-2026_12-01-05-AM");
    const std::string theirs = JoinPath(folder, "database.vrk.4242-00000000000000ff.partial");
    Holder holder(L"hold " + Quoted(theirs));
    ASSERT_TRUE(holder.holding()) << c.name << ": " << holder.error();

    RemoveAbandonedCopies(folder, RealFileSystem());
    EXPECT_TRUE(StillThere(theirs)) << c.name << ": removed while held";
    // A copy made here meanwhile, into the same folder, leaves it alone too.
    const std::string source = dir.Write("database.vrk", "data");
    FakeClock clock;
    EXPECT_EQ(CopySingleFile(source, JoinPath(folder, "database.vrk"), 0, RealFileSystem(), clock,
                             nullptr)
                  .failure,
              std::nullopt)
        << c.name;
    EXPECT_TRUE(StillThere(theirs)) << c.name;

    if (c.killed)
      holder.Kill();
    else
      EXPECT_EQ(holder.Release(), 0u) << c.name;
    // Its program gone, the file is left for the next sweep, which removes it.
    EXPECT_TRUE(StillThere(theirs)) << c.name << ": gone with its program";
    RemoveAbandonedCopies(folder, RealFileSystem());
    EXPECT_TRUE(PartialCopiesIn(folder, RealFileSystem()).empty()) << c.name;
    EXPECT_EQ(ReadWhole(JoinPath(folder, "database.vrk")), "data") << c.name;
  }
}

TEST(HeldTemporaryFileTest, CopiesGoOnWhileAnotherProgramSweepsTheirFolder) {
  // The other program removes abandoned copies in the folder all the while: it opens each
  // temporary file it sees, tries its lock and lets go, while this one writes and renames it.
  // Each copy is a new file, as each run's is: a sweep that opened a temporary file just
  // before it was renamed may still have it open for a moment, and Windows refuses to replace
  // a file that is open.
  TempDir dir;
  const std::string folder = dir.MakeFolder("AutoBackup_12-22-2026_12-01-05-AM");
  const std::string content = RandomBytes(1u << 20, 3);
  const std::string source = dir.Write("data/database.vrk", content);
  auto copy = [&](int round) {
    return JoinPath(folder, "database-" + std::to_string(round) + ".vrk");
  };
  Holder sweeper(L"sweep " + Quoted(folder));
  ASSERT_TRUE(sweeper.holding()) << sweeper.error();
  constexpr int kRounds = 20;
  // The other program is real, and so are the pauses of a copy it makes try again.
  SystemClock clock;
  for (int round = 0; round < kRounds; ++round) {
    std::optional<Failure> failure =
        CopySingleFile(source, copy(round), 0, RealFileSystem(), clock, nullptr).failure;
    ASSERT_FALSE(failure) << "round " << round << ": " << failure->description;
    ASSERT_TRUE(ReadWhole(copy(round)) == content) << "round " << round;
  }
  EXPECT_EQ(sweeper.Release(), 0u) << "the sweep itself failed";
  // No sweep took a finished copy for a temporary file.
  for (int round = 0; round < kRounds; ++round)
    EXPECT_TRUE(StillThere(copy(round)) && ReadWhole(copy(round)) == content)
        << "the copy of round " << round << " differs or is going";
  EXPECT_TRUE(PartialCopiesIn(folder, RealFileSystem()).empty());
}

TEST(HeldDatabaseTest, OpenElsewhereWhileAnotherProcessHasTheFileOpenWhateverItShares) {
  // An open that shares nothing is refused against any other open, whatever that one shares:
  // so every holder counts, the one that lets others read and write too.
  TempDir dir;
  const std::string path = dir.Write("data/database.vrk", "data");
  FileSystem& real = RealFileSystem();
  EXPECT_FALSE(real.OpenElsewhere(path)) << "no other process has it open";
  for (const wchar_t* share : {L"none", L"read", L"read-write"}) {
    SCOPED_TRACE(ToUtf8(share));
    Holder holder(L"open " + Quoted(path) + L" " + share);
    ASSERT_TRUE(holder.holding()) << holder.error();
    EXPECT_TRUE(real.OpenElsewhere(path));
    EXPECT_EQ(holder.Release(), 0u);
    EXPECT_FALSE(real.OpenElsewhere(path)) << "the holder has closed it and ended";
  }
  EXPECT_THROW(real.OpenElsewhere(dir / "data/missing.vrk"), Failure);
}
