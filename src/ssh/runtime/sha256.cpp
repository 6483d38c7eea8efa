#include "ssh/runtime/sha256.h"

#include <openssl/evp.h>

#include "base/error.h"

namespace fernquill::ssh {

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    throw base::Error("computing a SHA-256 digest failed");
  }
  return out;
}

}  // namespace fernquill::ssh
