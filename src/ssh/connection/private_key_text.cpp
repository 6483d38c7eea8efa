#include "ssh/connection/private_key_text.h"

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace fernquill::ssh {
namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact += c;
  }
  std::vector<std::uint8_t> out(compact.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

bool private_key_is_encrypted(std::string_view text) {
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
      text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string_view::npos) {
    return true;
  }
  const auto begin = text.find(kOpensshBegin);
  const auto end = text.find(kOpensshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return false;
  const auto body = base64_decode(text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size()));
  if (body.size() < kMagic.size() + 4) return false;
  if (std::string_view(reinterpret_cast<const char*>(body.data()), kMagic.size()) != kMagic) return false;
  const std::size_t at = kMagic.size();
  const std::uint32_t length = (std::uint32_t{body[at]} << 24) | (std::uint32_t{body[at + 1]} << 16) |
                               (std::uint32_t{body[at + 2]} << 8) | body[at + 3];
  if (body.size() < at + 4 + length) return false;
  const std::string_view cipher(reinterpret_cast<const char*>(body.data() + at + 4), length);
  return cipher != "none";
}

}  // namespace fernquill::ssh
