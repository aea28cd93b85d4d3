// Times the backup of a SQLite database that another process writes without a pause: the
// program's whole backup run (SQLite's online backup, the verified copy, quick_check, digest,
// rename) against SQLite's own VACUUM INTO of the same database, in alternating rounds, and the
// writer's longest commit during each against its longest with nothing else running.
//
// Usage: sqlite_bench DIR [MB] [ROUNDS] [delete|wal]
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "bench_util.h"
#include "fake_clock.h"
#include "files/program_files.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "");
    std::exit(1);
  }
}

void MakeDatabase(const std::string& path, int mebibytes, const std::string& mode) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=" + mode);
  Exec(db, "CREATE TABLE accounts(id INTEGER PRIMARY KEY, balance INTEGER);"
           "CREATE TABLE rows(id INTEGER PRIMARY KEY, note TEXT); CREATE INDEX rows_note ON rows(note)");
  const int rows = mebibytes * 1024 / 1;  // about 1 KiB a row with its index
  Exec(db, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
           " INSERT INTO accounts SELECT i, 0 FROM n;"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(rows) + ") INSERT INTO rows(note) SELECT hex(randomblob(250)) FROM n;"
           "COMMIT");
  sqlite3_close(db);
}

// A writer that commits small transactions without a pause until told to stop (SIGTERM);
// writes its longest commit in ms, in windows marked by the files "DIR/window.N", to out.
pid_t StartWriter(const std::string& path, const std::string& out) {
  pid_t child = fork();
  if (child != 0) return child;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  static volatile sig_atomic_t stop = 0;
  signal(SIGTERM, [](int) { stop = 1; });
  double longest = 0;
  while (!stop) {
    Exec(db, "BEGIN IMMEDIATE; UPDATE accounts SET balance = balance + 1 WHERE id = 1;"
             "UPDATE accounts SET balance = balance - 1 WHERE id = 2;"
             "INSERT INTO rows(note) VALUES (hex(randomblob(250)))");
    const double start = NowMs();
    Exec(db, "COMMIT");
    longest = std::max(longest, NowMs() - start);
    if (fs::exists(out + ".reset")) {
      std::ofstream(out, std::ios::app) << longest << "\n";
      fs::remove(out + ".reset");
      longest = 0;
    }
  }
  sqlite3_close(db);
  _exit(0);
}

// The writer's longest commit since the last call.
double LongestCommit(const std::string& out) {
  std::ofstream(out + ".reset").flush();
  while (fs::exists(out + ".reset")) usleep(1000);
  std::ifstream in(out);
  double value = 0;
  for (double v; in >> v;) value = v;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sqlite_bench DIR [MB] [ROUNDS] [delete|wal]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int mebibytes = argc > 2 ? std::atoi(argv[2]) : 300;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string mode = argc > 4 ? argv[4] : "delete";
  fs::remove_all(dir + "/bench");
  const std::string data = dir + "/bench/data", root = dir + "/bench/backups",
                    program = dir + "/bench/program";
  for (const std::string& folder : {data, root, program}) fs::create_directories(folder);
  const std::string database = data + "/database.vrk";
  MakeDatabase(database, mebibytes, mode);
  std::printf("database: %.0f MB, %s mode\n", fs::file_size(database) / 1e6, mode.c_str());

  const std::string out = dir + "/bench/commits";
  const pid_t writer = StartWriter(database, out);
  usleep(500000);
  LongestCommit(out);
  usleep(2000000);
  const double calm = LongestCommit(out);

  SystemClock clock;
  BackupEngine engine(RealFileSystem(), clock, ProgramFiles(program));
  std::vector<double> ours, vacuum, ours_commit, vacuum_commit;
  for (int round = 0; round < rounds; ++round) {
    LongestCommit(out);
    double start = NowMs();
    const RunOutcome outcome = engine.AutoBackup({root, data, "", {"FrmMain", "bench"}});
    ours.push_back(NowMs() - start);
    ours_commit.push_back(LongestCommit(out));
    if (outcome.failure) {
      std::fprintf(stderr, "backup failed: %s\n", outcome.failure->description.c_str());
      return 1;
    }
    fs::remove_all(JoinPath(root, outcome.folder_name));

    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 60000);
    const std::string into = dir + "/bench/vacuum.vrk";
    fs::remove(into);
    start = NowMs();
    Exec(db, "VACUUM INTO '" + into + "'");
    vacuum.push_back(NowMs() - start);
    vacuum_commit.push_back(LongestCommit(out));
    sqlite3_close(db);
    std::printf("round %d: backup %.0f ms (longest commit %.1f ms), VACUUM INTO %.0f ms (%.1f ms)\n",
                round + 1, ours.back(), ours_commit.back(), vacuum.back(), vacuum_commit.back());
  }
  kill(writer, SIGTERM);
  waitpid(writer, nullptr, 0);
  std::printf("median: backup %.0f ms, VACUUM INTO %.0f ms, ratio %.2f\n", Median(ours),
              Median(vacuum), Median(ours) / Median(vacuum));
  std::printf("writer's longest commit: %.1f ms alone, median of rounds %.1f ms during backups, "
              "%.1f ms during VACUUM INTO\n",
              calm, Median(ours_commit), Median(vacuum_commit));
  return 0;
}
