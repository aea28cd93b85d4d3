#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

// The temporary file of one copy, beside its destination: "<destination>.<process id>-<random>
// .partial", created for this copy alone, held while the object lives so that no other run takes
// it for abandoned, and removed unless it became the final file.
class PartialCopy {
 public:
  PartialCopy(const std::string& destination, FileSystem& fs);
  ~PartialCopy();
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;

  const std::string& path() const { return path_; }
  // Renames the temporary file over destination; from then on it is no longer removed.
  void RenameTo(const std::string& destination);

 private:
  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<FileHold> hold_;  // released after the file is renamed or removed
  bool renamed_ = false;
};

// Whether a file name is that of a copy being written, or of one left behind by a copy that
// never ended: never a backup, whatever it holds.
bool IsPartialCopyName(const std::string& name);
