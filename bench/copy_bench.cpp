// One backup copy (temporary name, flush, size check, rename) against what a user would run
// instead and against what the disk can take, in the same rounds, the order rotating:
//   cp+sync    cp --reflink=never, then sync FILE (an fsync of the copy alone)
//   writeback  the same cp untimed, then only the time of sync FILE: the gigabyte already in
//              the page cache, written back at once; no copy can be durable sooner
//   cp         plain cp, not durable (what durability costs)
// The source is in the page cache unless COLD is given: then it is flushed and dropped from
// the cache before each timed copy (posix_fadvise on the source alone; nothing machine-wide).
// Prints one line per method: NAME MEDIAN_MS MIN_MS MAX_MS, then "cache ENGINE_MIB CP_MIB":
// how much of the copy is left in the page cache after the engine's backup and after cp+sync
// (the largest of the rounds).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/mod_file_copy.h"
#include "bench_util.h"

namespace {

// MiB of the file at path in the page cache.
double CachedMib(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  ::fstat(fd, &st);
  size_t size = static_cast<size_t>(st.st_size);
  double mib = 0;
  if (size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    if (map != MAP_FAILED && ::mincore(map, size, resident.data()) == 0) {
      size_t pages = 0;
      for (unsigned char r : resident) pages += r & 1;
      mib = static_cast<double>(pages) * page / (1 << 20);
    }
    if (map != MAP_FAILED) ::munmap(map, size);
  }
  ::close(fd);
  return mib;
}

// Flushes the source and drops it from the page cache, so the next copy reads it from disk.
void DropFromCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void ReadAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void Print(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%s %.1f %.1f %.1f\n", name, Median(times), times.front(), times.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "COLD")) {
    std::fprintf(stderr, "usage: %s SIZE_MIB ROUNDS FOLDER [COLD]\n", argv[0]);
    return 2;
  }
  size_t mib = std::strtoul(argv[1], nullptr, 10);
  int rounds = std::atoi(argv[2]);
  std::string folder = argv[3];
  const bool cold = argc == 5;
  SystemClock clock;
  std::string source = folder + "/database.vrk";
  std::string copy = folder + "/backup/database.vrk";
  std::filesystem::create_directories(folder + "/backup");
  MakeRandomFile(source, mib << 20);

  std::vector<double> engine, cp_sync, writeback, cp;
  double cached_engine = 0, cached_cp = 0;
  auto fresh = [&] {
    std::filesystem::remove(copy);
    Run({"sync", "-f", folder + "/backup"});
    if (cold) {
      DropFromCache(source);
    } else {
      ReadAll(source);
    }
  };
  // The cold round leaves out the references whose copy is not timed.
  const int methods = cold ? 2 : 4;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < methods; ++k) {
      int method = (round + k) % methods;
      fresh();
      double start = NowMs();
      if (method == 0) {
        // As in a run, progress is told between the chunks (the worker passes it on).
        if (CopySingleFile(source, copy, 0, RealFileSystem(), clock,
                           [](std::uint64_t, std::uint64_t) {})
                .failure)
          return 1;
        engine.push_back(NowMs() - start);
        cached_engine = std::max(cached_engine, CachedMib(copy));
      } else if (method == 1) {
        Run({"cp", "--reflink=never", source, copy});
        Run({"sync", copy});
        cp_sync.push_back(NowMs() - start);
        cached_cp = std::max(cached_cp, CachedMib(copy));
      } else if (method == 2) {
        Run({"cp", "--reflink=never", source, copy});
        start = NowMs();
        Run({"sync", copy});
        writeback.push_back(NowMs() - start);
      } else {
        Run({"cp", "--reflink=never", source, copy});
        cp.push_back(NowMs() - start);
      }
    }
  }
  std::filesystem::remove(copy);
  Print("engine", engine);
  Print("cp+sync", cp_sync);
  if (!cold) {
    Print("writeback", writeback);
    Print("cp", cp);
  }
  std::printf("cache %.1f %.1f\n", cached_engine, cached_cp);
}
