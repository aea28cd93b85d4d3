/*
 * Writes bytes as lowercase hex and feeds runs of zeros through Update, with no call to a
 * cryptography library here.
 */
#include "platform/sha256.h"

#include <algorithm>
#include <cstdint>

std::string HexOf(const unsigned char* bytes, std::size_t size) {
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += "0123456789abcdef"[bytes[i] >> 4];
    hex += "0123456789abcdef"[bytes[i] & 15];
  }
  return hex;
}

void Sha256::UpdateZeros(std::uint64_t size) {
  static const unsigned char kZeros[64 << 10] = {};
  while (size > 0) {
    // A run of 150000 zeros goes in as 65536, 65536 and 18928.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof kZeros));
    Update(kZeros, piece);
    size -= piece;
  }
}
