#pragma once

#include <string>
#include <string_view>

namespace fernquill::base {

// ASCII-only case folding: letters outside A-Z are left as they are.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Removes leading and trailing Unicode white space (UTF-8 input). Invalid
// UTF-8 is never treated as white space.
std::string_view trim_whitespace(std::string_view text) noexcept;
// True when the text holds no character other than Unicode white space.
bool is_blank(std::string_view text) noexcept;

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace fernquill::base
