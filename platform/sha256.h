#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The SHA-256 digest of a stream of bytes, from the system's own cryptography: OpenSSL's
// libcrypto on Linux, CNG on Windows. Fed in pieces of any size, in order.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // Adds size zero bytes, as a file's holes read.
  void UpdateZeros(std::uint64_t size);
  // The digest of everything fed, as 64 lowercase hexadecimal digits, the form sha256sum and
  // certutil print. Ends the stream: nothing more may be fed.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Hexadecimal digits, lowercase, of bytes.
std::string HexOf(const unsigned char* bytes, std::size_t size);
