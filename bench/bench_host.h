#pragma once

#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "bench_util.h"

// The window's side of a backup run, for timing programs: the boxes hold root and database_folder,
// and every yield is noted with its time.
class BenchHost : public EngineHost {
 public:
  explicit BenchHost(std::string root, std::string database_folder = "")
      : root_(std::move(root)), database_folder_(std::move(database_folder)) {}
  std::string BackupBoxText() override { return root_; }
  std::string DatabaseBoxText() override { return database_folder_; }
  FormIdentity Form() override { return {"FrmMain", "VRK Auto Backup v1.0.0"}; }
  void Yield() override { turns.push_back(NowMs()); }

  std::vector<double> turns;

 private:
  std::string root_;
  std::string database_folder_;
};
