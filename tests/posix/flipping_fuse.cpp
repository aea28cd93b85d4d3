// A FUSE file system for the tests, in memory, whose files read back other than they were
// written, as a failing disk may: once a file that was open for writing is closed, every later
// read of it gets the byte at offset <flip> inverted. What the kernel's page cache keeps of a
// file is the bytes written; only a read that reaches this program sees the change.
//   vrk_flipping_fuse <flip> <mount point> [FUSE options]
// Single-threaded (-s is added); it goes to the background once mounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct File {
  std::string data;
  bool flipped = false;
};

std::map<std::string, File> files;
off_t flip_at = 0;

File* Find(const char* path) {
  auto found = files.find(path);
  return found == files.end() ? nullptr : &found->second;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  File* file = Find(path);
  if (!file) return -ENOENT;
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(file->data.size());
  st->st_blocks = (st->st_size + 511) / 512;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  for (const auto& [name, file] : files)
    fill(buffer, name.c_str() + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
  return 0;
}

int Create(const char* path, mode_t, fuse_file_info*) {
  files[path] = File{};
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  File* file = Find(path);
  if (!file) return -ENOENT;
  if (info->flags & O_TRUNC) file->data.clear();
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  File* file = Find(path);
  if (!file) return -ENOENT;
  if (offset >= static_cast<off_t>(file->data.size())) return 0;
  const size_t n = std::min(size, file->data.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, file->data.data() + offset, n);
  if (file->flipped && flip_at >= offset && flip_at < offset + static_cast<off_t>(n))
    buffer[flip_at - offset] = static_cast<char>(~buffer[flip_at - offset]);
  return static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
  File* file = Find(path);
  if (!file) return -ENOENT;
  if (file->data.size() < static_cast<size_t>(offset) + size)
    file->data.resize(static_cast<size_t>(offset) + size);
  std::memcpy(&file->data[static_cast<size_t>(offset)], buffer, size);
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
  File* file = Find(path);
  if (!file) return -ENOENT;
  file->data.resize(static_cast<size_t>(size));
  return 0;
}

int Release(const char* path, fuse_file_info* info) {
  File* file = Find(path);
  if (file && (info->flags & O_ACCMODE) != O_RDONLY) file->flipped = true;
  return 0;
}

int Unlink(const char* path) {
  return files.erase(path) ? 0 : -ENOENT;
}

int Fsync(const char*, int, fuse_file_info*) {
  return 0;
}

int Utimens(const char* path, const struct timespec*, fuse_file_info*) {
  return Find(path) || std::strcmp(path, "/") == 0 ? 0 : -ENOENT;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  flip_at = static_cast<off_t>(std::strtoll(argv[1], nullptr, 10));
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.create = Create;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.release = Release;
  operations.unlink = Unlink;
  operations.fsync = Fsync;
  operations.utimens = Utimens;
  std::vector<char*> args = {argv[0], const_cast<char*>("-s")};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
