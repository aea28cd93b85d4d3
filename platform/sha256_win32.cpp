/*
 * Computes SHA-256 with CNG. The constructor opens the algorithm and creates a hash on it, Update
 * feeds that hash in pieces, and HexDigest finishes it and passes the bytes to HexOf. A status
 * that is not a success becomes a ProgramFailure.
 */
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/failure.h"
#include "platform/sha256.h"

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was created from. Either handle may still be null when
  // the constructor threw halfway.
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {

[[noreturn]] void FailHash(const char* what, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw ProgramFailure("Compute SHA-256", {}, SystemError::kIo,
                       std::string("CNG refused to ") + what + " (NTSTATUS " + code + ")");
}

constexpr DWORD kDigestBytes = 32;

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) FailHash("open SHA-256", status);
  // Given no buffer, CNG allocates the hash object itself.
  status = BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) FailHash("start a digest", status);
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  // CNG takes at most 4 GiB a call.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // Pieces of 1 GiB fit ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    NTSTATUS status = BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0);
    if (!BCRYPT_SUCCESS(status)) FailHash("take data", status);
    bytes += piece;
    size -= piece;
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[kDigestBytes];
  // CNG wants the exact digest length here, not just enough room.
  NTSTATUS status = BCryptFinishHash(state_->hash, digest, kDigestBytes, 0);
  if (!BCRYPT_SUCCESS(status)) FailHash("end a digest", status);
  return HexOf(digest, kDigestBytes);
}
