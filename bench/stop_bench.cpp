// A whole backup run of a large database through the engine, as the worker makes it, with a
// progress callback that notes the time of each report. The run sees a stop (the window
// closed) only where it reports: the longest gap between two reports, from the start to the
// last one, is how long a stop waits to be seen, and how long the progress shown stands still.
// After the last report come the flush and the rename, which no stop interrupts (a close ends
// the program without waiting for them). Prints: stop MIB MAX_GAP_MS REPORTS TAIL_MS TOTAL_MS.
#include <filesystem>
#include <fstream>

#include "bench_plan.h"
#include "bench_util.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SIZE_MIB FOLDER\n", argv[0]);
    return 2;
  }
  size_t mib = std::strtoul(argv[1], nullptr, 10);
  std::string base = argv[2];
  std::filesystem::create_directories(base + "/program");
  std::filesystem::create_directories(base + "/data");
  std::filesystem::create_directories(base + "/root");
  MakeRandomFile(base + "/data/database.vrk", mib << 20);
  std::ofstream(base + "/program/settings.ini")
      << "[main]\r\nbackuplocation=" << base << "/root\r\ndatabaselocation=" << base << "/data\r\n";

  SystemClock clock;
  BackupEngine engine(RealFileSystem(), clock, base + "/program");
  std::vector<double> reports;
  double start = NowMs();
  RunOutcome outcome = engine.AutoBackup(BenchPlan(base + "/root", base + "/data"),
                                         [&](int) { reports.push_back(NowMs()); });
  double end = NowMs();
  if (!outcome.succeeded() || std::filesystem::exists(base + "/program/errorlog.txt")) {
    std::fprintf(stderr, "the backup failed, see %s/program/errorlog.txt\n", base.c_str());
    return 1;
  }
  if (std::getenv("VRK_BENCH_GAPS"))
    for (size_t i = 0; i < reports.size(); ++i)
      std::fprintf(stderr, "report %zu at %.1f ms\n", i, reports[i] - start);
  double previous = start, longest = 0;
  for (double report : reports) {
    longest = std::max(longest, report - previous);
    previous = report;
  }
  std::printf("stop %zu %.1f %zu %.1f %.1f\n", mib, longest, reports.size(), end - previous,
              end - start);
}
