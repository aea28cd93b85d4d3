// A database in use, for the end-to-end tests of copies made while another program writes:
//
//   vrk_counter_writer write FILE MIB [PAUSE_FILE]
//       writes states 1, 2, 3, ... into FILE without pause until ended by a signal, each state
//       one pwrite of the whole file (MIB mebibytes); while PAUSE_FILE exists it writes
//       nothing. Prints "state N" once the first state is in the file.
//   vrk_counter_writer check FILE
//       prints "state N" and exits 0 when FILE is one whole state; otherwise says how it is
//       not (blocks of several states, a damaged block, a wrong size) and exits 1.
//
// Each 4 KiB block of a state holds the state's number, the block's index, words that follow
// from both, and a checksum of the rest: a copy that mixed two states, or lost or moved a
// block, shows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 4096;
constexpr std::size_t kWords = kBlockBytes / sizeof(std::uint64_t);

std::uint64_t Checksum(const std::uint64_t* words, std::size_t count) {
  std::uint64_t sum = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < count; ++i) sum = (sum ^ words[i]) * 0x100000001b3u;
  return sum;
}

// Block index of state: [state][index][filler...][checksum of the words before it].
void FillBlock(std::uint64_t* words, std::uint64_t state, std::uint64_t index) {
  words[0] = state;
  words[1] = index;
  for (std::size_t i = 2; i + 1 < kWords; ++i)
    words[i] = state * 0x9e3779b97f4a7c15u + index * 0xbf58476d1ce4e5b9u + i;
  words[kWords - 1] = Checksum(words, kWords - 1);
}

bool BlockIsWhole(const std::uint64_t* words, std::uint64_t index) {
  if (words[1] != index || words[kWords - 1] != Checksum(words, kWords - 1)) return false;
  for (std::size_t i = 2; i + 1 < kWords; ++i)
    if (words[i] != words[0] * 0x9e3779b97f4a7c15u + index * 0xbf58476d1ce4e5b9u + i) return false;
  return true;
}

int Fail(const char* what, const char* path) {
  std::fprintf(stderr, "%s %s: %s\n", what, path, std::strerror(errno));
  return 2;
}

int Write(const char* path, std::uint64_t mebibytes, const char* pause_file) {
  const std::size_t bytes = static_cast<std::size_t>(mebibytes) << 20;
  const std::size_t blocks = bytes / kBlockBytes;
  std::vector<std::uint64_t> data(bytes / sizeof(std::uint64_t));
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("open", path);
  for (std::uint64_t state = 1;; ++state) {
    while (pause_file && access(pause_file, F_OK) == 0) usleep(10000);
    for (std::size_t b = 0; b < blocks; ++b) FillBlock(&data[b * kWords], state, b);
    // One call for the whole state: a file system that clones the file under its lock sees
    // this write wholly or not at all.
    std::size_t done = 0;
    while (done < bytes) {
      ssize_t written = pwrite(fd, reinterpret_cast<const char*>(data.data()) + done, bytes - done,
                               static_cast<off_t>(done));
      if (written < 0) return Fail("write", path);
      done += static_cast<std::size_t>(written);
    }
    if (state == 1) {
      if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return Fail("truncate", path);
      std::printf("state 1\n");
      std::fflush(stdout);
    }
  }
}

int Check(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open", path);
  struct stat info = {};
  if (fstat(fd, &info) != 0) return Fail("stat", path);
  const std::size_t bytes = static_cast<std::size_t>(info.st_size);
  if (bytes == 0 || bytes % kBlockBytes != 0) {
    std::printf("%s: %zu bytes, not whole blocks\n", path, bytes);
    return 1;
  }
  std::vector<std::uint64_t> data(bytes / sizeof(std::uint64_t));
  std::size_t done = 0;
  while (done < bytes) {
    ssize_t got = pread(fd, reinterpret_cast<char*>(data.data()) + done, bytes - done,
                        static_cast<off_t>(done));
    if (got < 0) return Fail("read", path);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  if (done != bytes) {
    std::printf("%s: read %zu of %zu bytes\n", path, done, bytes);
    return 1;
  }
  const std::size_t blocks = bytes / kBlockBytes;
  std::uint64_t lowest = UINT64_MAX, highest = 0;
  std::size_t changes = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint64_t* words = &data[b * kWords];
    if (!BlockIsWhole(words, b)) {
      std::printf("%s: block %zu (offset %zu) is damaged\n", path, b, b * kBlockBytes);
      return 1;
    }
    if (b > 0 && words[0] != data[(b - 1) * kWords]) ++changes;
    if (words[0] < lowest) lowest = words[0];
    if (words[0] > highest) highest = words[0];
  }
  if (lowest != highest) {
    std::printf("%s: mixed, blocks of states %llu to %llu, %zu changes of state\n", path,
                static_cast<unsigned long long>(lowest), static_cast<unsigned long long>(highest),
                changes);
    return 1;
  }
  std::printf("state %llu\n", static_cast<unsigned long long>(lowest));
  return 0;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s write FILE MIB [PAUSE_FILE] | check FILE\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && argc <= 5 && std::strcmp(argv[1], "write") == 0) {
    char* end = nullptr;
    unsigned long long mebibytes = std::strtoull(argv[3], &end, 10);
    if (*end != '\0' || mebibytes == 0 || mebibytes > 1024) return Usage(argv[0]);
    return Write(argv[2], mebibytes, argc == 5 ? argv[4] : nullptr);
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return Check(argv[2]);
  return Usage(argv[0]);
}
