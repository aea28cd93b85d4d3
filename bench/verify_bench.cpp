// A verified copy (the copy, its digest, its flush and its read-back from the disk) against, in
// the same rounds, the order rotating:
//   unverified  the copy as it was made before copies were verified: copy_file_range in 8 MiB
//               chunks with the same write-behind (sync_file_range), fdatasync and
//               posix_fadvise DONTNEED; no digest, no read-back
//   shell       what a careful user would run: cp, sync FILE, the copy's pages dropped
//               (dd iflag=nocache count=0), sha256sum of the copy
// and the throughput of the SHA-256 the copy uses (libcrypto), 1 MiB at a time, from memory.
// The source is in the page cache. Prints one line per method: NAME MEDIAN MIN MAX (ms; GB/s
// for sha256).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "backup/mod_file_copy.h"
#include "bench_util.h"
#include "platform/file_system.h"
#include "platform/sha256.h"

namespace {

void ReadAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The copy before verification, kept here as the reference: space reserved, the kernel's copy
// in chunks, write-behind 128 MiB behind the newest chunk, dropped behind in 64 MiB steps,
// fdatasync, the copy's pages dropped. One dense source.
void UnverifiedCopy(const std::string& source, const std::string& destination) {
  constexpr std::uint64_t kChunk = kCopyChunkBytes;
  constexpr std::uint64_t kWriteBehind = std::uint64_t{128} << 20;
  constexpr std::uint64_t kDropBehind = std::uint64_t{64} << 20;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  Check(in >= 0 && out >= 0, "open");
  struct stat st;
  Check(::fstat(in, &st) == 0, "fstat");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Check(::fallocate(out, 0, 0, static_cast<off_t>(size)) == 0, "fallocate");
  std::uint64_t at = 0, started = 0, waited = 0, dropped = 0;
  auto written = [&](std::uint64_t end) {
    if (end <= started) return;
    Check(::sync_file_range(out, static_cast<off_t>(started), static_cast<off_t>(end - started),
                            SYNC_FILE_RANGE_WRITE) == 0,
          "sync_file_range");
    started = end;
    if (started - waited <= kWriteBehind) return;
    const std::uint64_t upto = started - kWriteBehind;
    Check(::sync_file_range(out, static_cast<off_t>(waited), static_cast<off_t>(upto - waited),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) == 0,
          "sync_file_range wait");
    waited = upto;
    if (waited - dropped < kDropBehind) return;
    ::posix_fadvise(out, static_cast<off_t>(dropped), static_cast<off_t>(waited - dropped),
                    POSIX_FADV_DONTNEED);
    dropped = waited;
  };
  while (at < size) {
    off_t from = static_cast<off_t>(at), to = static_cast<off_t>(at);
    const ssize_t n =
        ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min(size - at, kChunk)), 0);
    Check(n > 0, "copy_file_range");
    at += static_cast<std::uint64_t>(n);
    written(at);
  }
  Check(::fdatasync(out) == 0, "fdatasync");
  ::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
  Check(::close(out) == 0, "close");
  ::close(in);
}

void Print(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%s %.3f %.3f %.3f\n", name, Median(values), values.front(), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SIZE_MIB ROUNDS FOLDER\n", argv[0]);
    return 2;
  }
  const size_t mib = std::strtoul(argv[1], nullptr, 10);
  const int rounds = std::atoi(argv[2]);
  const std::string folder = argv[3];
  const std::string source = folder + "/database.vrk";
  const std::string copy = folder + "/backup/database.vrk";
  std::filesystem::create_directories(folder + "/backup");
  MakeRandomFile(source, mib << 20);

  std::vector<double> verified, unverified, shell, sha256;
  std::string expected;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int method = (round + k) % 3;
      std::filesystem::remove(copy);
      Run({"sync", "-f", folder + "/backup"});
      ReadAll(source);
      double start = NowMs();
      if (method == 0) {
        const CopiedData copied =
            RealFileSystem().CopyData(source, copy, kCopyChunkBytes, [](std::uint64_t) {});
        verified.push_back(NowMs() - start);
        if (copied.sha256 != copied.read_back_sha256 || copied.bytes != mib << 20 ||
            (!expected.empty() && copied.sha256 != expected)) {
          std::fprintf(stderr, "the verified copy's digests differ\n");
          return 1;
        }
        expected = copied.sha256;
      } else if (method == 1) {
        UnverifiedCopy(source, copy);
        unverified.push_back(NowMs() - start);
      } else {
        Run({"cp", "--reflink=never", source, copy});
        Run({"sync", copy});
        Run({"dd", "if=" + copy, "iflag=nocache", "count=0", "status=none"});
        Run({"sh", "-c", "sha256sum \"$0\" >/dev/null", copy});
        shell.push_back(NowMs() - start);
      }
    }
  }
  std::filesystem::remove(copy);

  std::vector<char> block(1 << 20, 'x');
  for (int round = 0; round < rounds; ++round) {
    Sha256 digest;
    const double start = NowMs();
    for (size_t i = 0; i < mib; ++i) digest.Update(block.data(), block.size());
    digest.HexDigest();
    sha256.push_back(static_cast<double>(mib << 20) / 1e6 / (NowMs() - start));
  }
  Print("verified", verified);
  Print("unverified", unverified);
  Print("shell", shell);
  Print("sha256", sha256);
}
