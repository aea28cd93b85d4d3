#pragma once

#include <string>
#include <utility>

#include "backup/backup_engine.h"

// The plan the window gives a run whose boxes hold root and database_folder, for timing
// programs.
inline RunPlan BenchPlan(std::string root, std::string database_folder = "") {
  return {std::move(root), std::move(database_folder), "", {"FrmMain", "VRK Auto Backup v1.0.0"}};
}
