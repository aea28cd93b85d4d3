#include "platform/temporary_name.h"

#include <cstdint>
#include <random>

#include "platform/process.h"

std::string TemporaryName(const std::string& base, const char* suffix) {
  // A new device each time: it reads the system's source (getrandom, rand_s), never a seed.
  std::random_device device;
  const std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  std::string hex(16, '0');
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(bits >> (4 * i)) & 15];
  return base + "." + std::to_string(CurrentProcessId()) + "-" + hex + suffix;
}
