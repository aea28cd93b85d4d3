// One backup copy (temporary name, flush, size check, rename) against cp followed by
// sync -f of the copy, and against plain cp. Prints: copy MIB ENGINE_MS CP_SYNC_MS CP_MS.
#include <filesystem>

#include "backup/mod_file_copy.h"
#include "bench_util.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SIZE_MIB ROUNDS FOLDER\n", argv[0]);
    return 2;
  }
  size_t mib = std::strtoul(argv[1], nullptr, 10);
  int rounds = std::atoi(argv[2]);
  std::string folder = argv[3];
  std::string source = folder + "/database.vrk";
  std::string copy = folder + "/backup/database.vrk";
  std::filesystem::create_directories(folder + "/backup");
  MakeRandomFile(source, mib << 20);

  std::vector<double> engine, cp_sync, cp;
  auto fresh = [&] {
    std::filesystem::remove(copy);
    Run({"sync", "-f", folder + "/backup"});
  };
  for (int round = 0; round < rounds; ++round) {
    // Each method in turn, the order rotating, so none always follows another.
    for (int k = 0; k < 3; ++k) {
      int method = (round + k) % 3;
      fresh();
      double start = NowMs();
      if (method == 0) {
        if (CopySingleFile(source, copy, 0, RealFileSystem(), [] {}).failure) return 1;
        engine.push_back(NowMs() - start);
      } else if (method == 1) {
        Run({"cp", source, copy});
        Run({"sync", "-f", copy});
        cp_sync.push_back(NowMs() - start);
      } else {
        Run({"cp", source, copy});
        cp.push_back(NowMs() - start);
      }
    }
  }
  fresh();
  std::printf("copy %zu %.1f %.1f %.1f\n", mib, Median(engine), Median(cp_sync), Median(cp));
}
