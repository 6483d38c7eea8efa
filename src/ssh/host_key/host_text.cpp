#include "ssh/host_key/host_text.h"

#include <array>
#include <cstring>

#include <arpa/inet.h>

namespace fernquill::ssh {

namespace {

// The longest standard IPv6 text ("ffff:...:255.255.255.255") is 45 bytes.
constexpr std::size_t max_ipv6_text = 45;

bool parses_as_ipv6(std::string_view text) noexcept {
  if (text.empty() || text.size() > max_ipv6_text) return false;
  std::array<char, max_ipv6_text + 1> buffer{};
  std::memcpy(buffer.data(), text.data(), text.size());
  std::array<unsigned char, 16> address{};
  return ::inet_pton(AF_INET6, buffer.data(), address.data()) == 1;
}

// Decodes one UTF-8 scalar at `pos`; false for malformed, overlong or
// surrogate sequences.
bool next_scalar(std::string_view text, std::size_t& pos, char32_t& out) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return false;
  }
  if (pos + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  pos += length;
  return true;
}

bool is_refused_scalar(char32_t c) noexcept {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
    case U'"':
    case U'*':
    case U',':
    case U'?':
    case U'[':
    case U'\\':
    case U']':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

}  // namespace

std::optional<std::string_view> ssh_host_text_valid(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    if (!parses_as_ipv6(text)) return std::nullopt;
  }
  std::size_t pos = 0;
  bool colon = false;
  while (pos < text.size()) {
    char32_t c = 0;
    if (!next_scalar(text, pos, c) || is_refused_scalar(c)) return std::nullopt;
    if (c == U':') colon = true;
  }
  if (colon && !parses_as_ipv6(text)) return std::nullopt;
  return text;
}

}  // namespace fernquill::ssh
