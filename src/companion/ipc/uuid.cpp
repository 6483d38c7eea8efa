#include "companion/ipc/uuid.h"

namespace fernquill::companion {

namespace {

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
