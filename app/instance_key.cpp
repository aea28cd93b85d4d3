#include "app/instance_key.h"

#include <cstdint>
#include <cstdio>

std::string InstanceKey(const std::string& identity) {
  // 64-bit FNV-1a: stable across builds and runs, so every start finds the same name.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : identity) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("VrkAutoBackup-") + digits;
}
