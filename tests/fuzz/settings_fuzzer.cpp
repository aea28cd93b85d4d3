// libFuzzer's entry: every input is a write of one settings value into a file (see
// settings_invariants.h); a broken invariant stops the run with the input kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "settings_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (std::optional<std::string> broken = settings_invariants::Broken(input)) {
    std::fprintf(stderr, "settings invariant broken: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
