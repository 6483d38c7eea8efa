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

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace fernquill::ssh
