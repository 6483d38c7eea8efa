#pragma once

#include <string>
#include <string_view>

namespace fernquill::guard {

// ASCII letters lower-cased, every other byte unchanged: how Windows command
// and variable names compare.
inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A shell variable name: a letter or "_", then letters, digits and "_".
inline bool is_variable_name(std::string_view s) {
  auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (s.empty() || !start(s[0])) return false;
  for (const char c : s) {
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace fernquill::guard
