#pragma once

#include <cstdlib>
#include <random>
#include <string>

// Small helpers of the POSIX tests that make file systems and data with the system's tools.

// Runs a shell command with its output out of the test's own; true when it succeeded.
inline bool Run(const std::string& command) {
  return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// size bytes that no file system can compress or share, the same for the same seed.
inline std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}
