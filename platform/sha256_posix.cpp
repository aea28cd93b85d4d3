/*
 * Computes SHA-256 with libcrypto: the constructor starts a context, Update feeds it, and
 * HexDigest ends it and passes the bytes to HexOf.
 */
#include <openssl/evp.h>

#include <new>

#include "platform/failure.h"
#include "platform/sha256.h"

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // Also runs when the Sha256 constructor throws, since state_ is complete by then;
  // EVP_MD_CTX_free accepts null.
  ~State() { EVP_MD_CTX_free(context); }
};

namespace {

[[noreturn]] void FailHash(const char* what) {
  throw ProgramFailure("Compute SHA-256", {}, SystemError::kIo,
                       std::string("libcrypto refused to ") + what);
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context) throw std::bad_alloc();
  if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) FailHash("start a digest");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) FailHash("take data");
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Sets size to 32 for SHA-256, hence 64 digits.
  if (EVP_DigestFinal_ex(state_->context, digest, &size) != 1) FailHash("end a digest");
  return HexOf(digest, size);
}
