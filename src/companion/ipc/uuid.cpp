#include "companion/ipc/uuid.h"

#include <array>
#include <cstdint>

#include <openssl/rand.h>

#include "base/error.h"

namespace fernquill::companion {

namespace {

std::array<std::uint8_t, 16> random_uuid_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw base::Error("the system random generator failed");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

std::string hex_digits(const std::array<std::uint8_t, 16>& bytes, bool hyphens) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) {
  for (const char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

bool hyphenated_valid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool urn_prefix(std::string_view text) {
  static constexpr std::string_view kPrefix = "urn:uuid:";
  if (text.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string random_uuid_v4_simple() { return hex_digits(random_uuid_bytes(), false); }

std::string random_uuid_v4_hyphenated() { return hex_digits(random_uuid_bytes(), true); }

bool uuid_text_valid(std::string_view text) {
  switch (text.size()) {
    case 32: return all_hex(text);
    case 36: return hyphenated_valid(text);
    case 38: return text.front() == '{' && text.back() == '}' && hyphenated_valid(text.substr(1, 36));
    case 45: return urn_prefix(text) && hyphenated_valid(text.substr(9));
    default: return false;
  }
}

}  // namespace fernquill::companion
