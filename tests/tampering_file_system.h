#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "platform/sha256.h"

// Another digest than the one given: the last hexadecimal digit changed.
inline std::string Flipped(std::string digest) {
  if (!digest.empty()) digest.back() = digest.back() == '0' ? '1' : '0';
  return digest;
}

inline std::string Sha256Of(const std::string& data) {
  Sha256 digest;
  digest.Update(data.data(), data.size());
  return digest.HexDigest();
}

// A file system whose disk gives back other bytes than it was given, and one that clones
// files in one step, as XFS and btrfs do; the rest as FaultyFileSystem.
class TamperingFileSystem : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;

  // A copy's read-back differs from what was read from the source.
  bool flip_copy_read_back = false;
  // The read-back of files whose path contains this differs from what they hold.
  std::string flip_read_back_of;
  // CloneInto copies the source into the destination and says it cloned it.
  bool clones = false;
  // CloneInto fails as a device error.
  bool clone_fails = false;
  // Runs after a clone, and as a copy's data is read; a writer of the database, say.
  std::function<void()> after_clone;
  std::function<void(const std::string& source)> during_copy;
  // Runs as a read-back is asked for, before it is made.
  std::function<void(const std::string& path)> during_read_back;
  // Runs as a rename is asked for, before it is made.
  std::function<void(const std::string& from, const std::string& to)> on_rename;
  // The sources of the copies, in order.
  std::vector<std::string> copy_sources;
  // The read-backs asked for, in order.
  std::vector<std::string> read_backs;

  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    copy_sources.push_back(source);
    if (during_copy) during_copy(source);
    CopiedData copied = FaultyFileSystem::CopyData(source, destination, chunk_bytes, progress);
    if (flip_copy_read_back) copied.read_back_sha256 = Flipped(copied.read_back_sha256);
    return copied;
  }
  std::string ReadBackDigest(const std::string& path, std::uint64_t chunk_bytes,
                             const CopyProgress& progress) override {
    read_backs.push_back(path);
    if (during_read_back) during_read_back(path);
    std::string digest = FaultyFileSystem::ReadBackDigest(path, chunk_bytes, progress);
    const bool flip =
        !flip_read_back_of.empty() && path.find(flip_read_back_of) != std::string::npos;
    return flip ? Flipped(digest) : digest;
  }
  bool CloneInto(const std::string& source, const std::string& destination) override {
    if (clone_fails)
      throw OsFailure("Clone file", {destination}, SystemErrorNumber(SystemError::kIo));
    if (!clones) return false;
    // Into the file as the run made and holds it, as a copy writes its temporary file.
    RealFileSystem().CopyData(source, destination, 1u << 20, nullptr);
    if (after_clone) after_clone();
    return true;
  }
  void Rename(const std::string& from, const std::string& to) override {
    if (on_rename) on_rename(from, to);
    FaultyFileSystem::Rename(from, to);
  }
};
