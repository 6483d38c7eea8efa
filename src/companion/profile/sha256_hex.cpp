#include "companion/profile/sha256_hex.h"

#include <array>
#include <span>

#include <openssl/evp.h>

#include "base/error.h"
#include "base/hex.h"

namespace fernquill::companion {

namespace {

EVP_MD_CTX* context_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

Sha256Hex::Sha256Hex() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_of(context_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_of(context_));
    throw base::Error("the SHA-256 digest could not be started");
  }
}

Sha256Hex::~Sha256Hex() { EVP_MD_CTX_free(context_of(context_)); }

void Sha256Hex::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_of(context_), bytes.data(), bytes.size()) != 1) {
    throw base::Error("the SHA-256 digest failed");
  }
}

std::string Sha256Hex::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_of(context_), digest.data(), &length) != 1) {
    throw base::Error("the SHA-256 digest failed");
  }
  return base::lower_hex(std::span<const std::uint8_t>(digest.data(), length));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256Hex digest;
  digest.update(bytes);
  return digest.finish();
}

}  // namespace fernquill::companion
