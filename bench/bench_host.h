#pragma once

#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "bench_util.h"

// The window's side of a backup run, for timing programs: the backup box holds root, and every
// yield is noted with its time.
class BenchHost : public EngineHost {
 public:
  explicit BenchHost(std::string root) : root_(std::move(root)) {}
  std::string BackupBoxText() override { return root_; }
  FormIdentity Form() override { return {"FrmMain", "VRK Auto Backup v1.0.0"}; }
  void Yield() override { turns.push_back(NowMs()); }

  std::vector<double> turns;

 private:
  std::string root_;
};
