// A whole backup run of a large database through the engine, with a host that notes the
// time of every yield: the longest gap between two turns of the event loop is how long the
// window would stop answering. Prints: responsiveness MIB MAX_GAP_MS YIELDS TOTAL_MS.
#include <filesystem>
#include <fstream>

#include "bench_host.h"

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
  BenchHost host(base + "/root", base + "/data");
  BackupEngine engine(RealFileSystem(), clock, base + "/program");
  double start = NowMs();
  engine.AutoBackup(PlanOf(host));
  double end = NowMs();
  if (std::filesystem::exists(base + "/program/errorlog.txt")) {
    std::fprintf(stderr, "the backup failed, see %s/program/errorlog.txt\n", base.c_str());
    return 1;
  }
  double previous = start, longest = 0;
  if (std::getenv("VRK_BENCH_GAPS"))
    for (size_t i = 0; i < host.turns.size(); ++i)
      std::fprintf(stderr, "turn %zu at %.1f ms\n", i, host.turns[i] - start);
  host.turns.push_back(end);
  for (double turn : host.turns) {
    longest = std::max(longest, turn - previous);
    previous = turn;
  }
  std::printf("responsiveness %zu %.1f %zu %.1f\n", mib, longest, host.turns.size() - 1,
              end - start);
}
