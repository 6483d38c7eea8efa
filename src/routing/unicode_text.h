#pragma once

// Small Unicode helpers for route records: names in route definitions are
// compared case-insensitively and checked for blank text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernquill::routing {

// The code points of well-formed UTF-8 text, or nothing when the bytes are
// not well-formed UTF-8.
std::optional<std::vector<char32_t>> utf8_code_points(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point) noexcept;

// True when the text is empty or holds only Unicode white space. Invalid
// UTF-8 is never blank.
bool is_unicode_blank(std::string_view text);

// True when some character of the text is Unicode white space.
bool contains_unicode_white_space(std::string_view text);

// The lower-case form of the whole text under the Unicode case mappings.
// Invalid UTF-8 is returned unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace fernquill::routing
