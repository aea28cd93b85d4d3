// The retention cleanup of a root holding N expired backup folders (each a 4 KiB file and a
// small nested folder) against rm -rf of the same tree built afresh.
// Prints: cleanup N ENGINE_MS RM_MS.
#include <filesystem>
#include <fstream>

#include "backup/backup_engine.h"
#include "backup/backup_folder_name.h"
#include "bench_plan.h"
#include "bench_util.h"
#include "fake_clock.h"

namespace {

constexpr LocalTime kToday{2026, 12, 22, 0, 1, 0};

void BuildTree(const std::string& root, int folders) {
  std::string four_kib(4096, 'x');
  for (int i = 0; i < folders; ++i) {
    // One folder a minute from the first of November on: all long expired, all names unique.
    LocalTime made{2026, 11, 1 + i / 1440, (i % 1440) / 60, i % 60, 0};
    std::string name = BackupFolderName(made, made);
    std::string folder = root + "/" + name;
    std::filesystem::create_directories(folder + "/nested");
    std::ofstream(folder + "/database.vrk") << four_kib;
    std::ofstream(folder + "/nested/note.txt") << "x";
  }
  Run({"sync", "-f", root});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDERS ROUNDS FOLDER\n", argv[0]);
    return 2;
  }
  int folders = std::atoi(argv[1]);
  int rounds = std::atoi(argv[2]);
  std::string base = argv[3];
  std::string program = base + "/program";
  std::string root = base + "/root";
  std::filesystem::create_directories(program);
  // As in use, a database folder is set: the cleanup checks each folder against it.
  std::string data = base + "/data";
  std::filesystem::create_directories(data);
  std::ofstream(program + "/settings.ini") << "[main]\r\nbackuplocation=" << root << "\r\n";

  std::vector<double> engine, rm;
  auto time_engine = [&]() -> bool {
    std::filesystem::create_directories(root);
    BuildTree(root, folders);
    // Today's backup, which the cleanup keeps.
    std::filesystem::create_directories(root + "/AutoBackup_12-22-2026_12-01-00-AM");
    std::ofstream(root + "/AutoBackup_12-22-2026_12-01-00-AM/database.vrk") << "today";
    FakeClock clock(kToday);
    BackupEngine backups(RealFileSystem(), clock, program);
    double start = NowMs();
    backups.CleanAutoBackups(BenchPlan(root, data));
    engine.push_back(NowMs() - start);
    bool all_gone = std::distance(std::filesystem::directory_iterator(root), {}) == 1;
    std::filesystem::remove_all(root);
    return all_gone;
  };
  auto time_rm = [&] {
    std::string tree = base + "/tree";
    std::filesystem::create_directories(tree);
    BuildTree(tree, folders);
    double start = NowMs();
    Run({"rm", "-rf", tree});
    rm.push_back(NowMs() - start);
  };
  for (int round = 0; round < rounds; ++round) {
    // The order alternates, so neither always runs on a file system the other just used.
    if (round % 2) time_rm();
    if (!time_engine()) {
      std::fprintf(stderr, "the cleanup left folders behind\n");
      return 1;
    }
    if (round % 2 == 0) time_rm();
  }
  std::printf("cleanup %d %.2f %.2f\n", folders, Median(engine), Median(rm));
}
