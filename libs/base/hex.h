#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fernquill::base {

// Bytes as lower-case hexadecimal digits, two per byte.
inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

}  // namespace fernquill::base
