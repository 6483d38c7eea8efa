#include "confirmation/request_state.h"

#include <array>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace fernquill::confirmation {
namespace {

constexpr std::string_view domain_label = "fernquill-request-state-v1";
static_assert(domain_label.size() == 26);
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void push_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::array<std::uint8_t, 32> compute_tag(std::span<const std::uint8_t> key, std::span<const std::uint8_t> binding,
                                         std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> message;
  message.reserve(domain_label.size() + 8 + binding.size() + payload.size());
  message.insert(message.end(), domain_label.begin(), domain_label.end());
  push_u64(message, binding.size());
  message.insert(message.end(), binding.begin(), binding.end());
  message.insert(message.end(), payload.begin(), payload.end());
  std::array<std::uint8_t, 32> tag{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), tag.data(),
           &length) == nullptr ||
      length != tag.size()) {
    throw base::Error("computing the request state tag failed");
  }
  return tag;
}

int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::uint64_t unix_millis(base::Clock::wall_time t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

RequestStateError::RequestStateError(Reason reason, std::string message)
    : base::Error(std::move(message), base::ErrorKind::invalid_data), reason_(reason) {}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

bool base64url_decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 == 1) return false;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = decode_char(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits must be zero so that every text has one decoding.
  return (acc & ((1u << bits) - 1)) == 0;
}

std::string request_state_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> binding,
                               std::string_view body, std::chrono::seconds lifetime, base::Clock::wall_time now) {
  std::vector<std::uint8_t> payload;
  payload.reserve(8 + body.size());
  push_u64(payload, lifetime.count() > 0 ? unix_millis(now + lifetime) : 0);
  payload.insert(payload.end(), body.begin(), body.end());
  const auto tag = compute_tag(key, binding, payload);
  return "rs1." + base64url_encode(payload) + "." + base64url_encode(tag);
}

std::string request_state_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> binding,
                               std::string_view sealed, base::Clock::wall_time now) {
  using R = RequestStateError::Reason;
  const auto first = sealed.find('.');
  const auto second = first == std::string_view::npos ? first : sealed.find('.', first + 1);
  if (second == std::string_view::npos || sealed.find('.', second + 1) != std::string_view::npos ||
      sealed.substr(0, first) != "rs1") {
    throw RequestStateError(R::invalid, "request state is malformed");
  }
  std::string payload;
  std::string tag;
  if (!base64url_decode(sealed.substr(first + 1, second - first - 1), payload) ||
      !base64url_decode(sealed.substr(second + 1), tag)) {
    throw RequestStateError(R::invalid, "request state is not valid base64url");
  }
  const auto expected = compute_tag(key, binding, as_bytes(payload));
  if (tag.size() != expected.size() || CRYPTO_memcmp(tag.data(), expected.data(), expected.size()) != 0) {
    throw RequestStateError(R::invalid, "request state does not match its signature");
  }
  if (payload.size() < 8) throw RequestStateError(R::invalid, "request state payload is too short");
  std::uint64_t expiry = 0;
  for (std::size_t i = 0; i < 8; ++i) expiry = (expiry << 8) | static_cast<std::uint8_t>(payload[i]);
  if (expiry != 0 && expiry < unix_millis(now)) throw RequestStateError(R::expired, "request state expired");
  return payload.substr(8);
}

}  // namespace fernquill::confirmation
