#include "routing/uuid_text.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "routing/unicode_text.h"

namespace fernquill::routing {
namespace {

constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void fail(std::string message) { throw base::Error(std::move(message), base::ErrorKind::invalid_data); }

Uuid from_hex_digits(std::string_view digits) {
  Uuid out{};
  for (std::size_t i = 0; i < 16; ++i) {
    out[i] = static_cast<std::uint8_t>((hex_value(digits[2 * i]) << 4) | hex_value(digits[2 * i + 1]));
  }
  return out;
}

bool all_hex(std::string_view text) noexcept {
  for (const char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

bool is_hyphenated(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : hex_value(text[i]) < 0) return false;
  }
  return true;
}

std::string without_hyphens(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '-') out += c;
  }
  return out;
}

std::string character_text(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// Names the first fault of text that is in none of the accepted forms.
// `offset` is the number of characters in front of `body` (a prefix or brace).
[[noreturn]] void diagnose(std::string_view body, std::size_t offset, bool framed) {
  const auto points = utf8_code_points(body);
  if (!points) fail("invalid length: found " + std::to_string(body.size()));
  for (std::size_t i = 0; i < points->size(); ++i) {
    const char32_t cp = (*points)[i];
    const bool hex = cp < 0x80 && hex_value(static_cast<char>(cp)) >= 0;
    if (!hex && cp != U'-') {
      fail("invalid character: found `" + character_text(cp) + "` at " + std::to_string(offset + i + 1));
    }
  }
  if (body.find('-') == std::string_view::npos && !framed) {
    fail("invalid length: found " + std::to_string(body.size()));
  }
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  while (true) {
    const std::size_t hyphen = body.find('-', start);
    groups.push_back(body.substr(start, hyphen == std::string_view::npos ? std::string_view::npos : hyphen - start));
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  if (groups.size() != kGroupLengths.size()) {
    fail("invalid group count: expected 5, found " + std::to_string(groups.size()));
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size() != kGroupLengths[g]) {
      fail("invalid group length in group " + std::to_string(g + 1) + ": expected " +
           std::to_string(kGroupLengths[g]) + ", found " + std::to_string(groups[g].size()));
    }
  }
  fail("invalid length: found " + std::to_string(body.size()));
}

}  // namespace

Uuid parse_uuid_text(std::string_view text) {
  static constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.starts_with(kUrnPrefix)) {
    const auto body = text.substr(kUrnPrefix.size());
    if (is_hyphenated(body)) return from_hex_digits(without_hyphens(body));
    diagnose(body, kUrnPrefix.size(), true);
  }
  if (text.starts_with('{')) {
    if (text.size() >= 2 && text.back() == '}') {
      const auto body = text.substr(1, text.size() - 2);
      if (is_hyphenated(body)) return from_hex_digits(without_hyphens(body));
      diagnose(body, 1, true);
    }
    diagnose(text, 0, false);
  }
  if (text.size() == 32 && all_hex(text)) return from_hex_digits(text);
  if (is_hyphenated(text)) return from_hex_digits(without_hyphens(text));
  diagnose(text, 0, false);
}

}  // namespace fernquill::routing
