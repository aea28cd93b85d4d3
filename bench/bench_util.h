#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Small helpers shared by the timing programs: a stopwatch, medians, running a command.

inline double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program with arguments, without a shell, and fails loudly if it fails.
inline void Run(std::vector<std::string> argv) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
}

// A file of size bytes of incompressible data.
inline void MakeRandomFile(const std::string& path, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<unsigned> block(1 << 18);
  unsigned x = 2463534242u;
  for (size_t done = 0; done < size;) {
    for (unsigned& v : block) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      v = x;
    }
    size_t n = std::min(size - done, block.size() * sizeof(unsigned));
    std::fwrite(block.data(), 1, n, file);
    done += n;
  }
  std::fclose(file);
  Run({"sync", "-f", path});
}
