#pragma once

#include <string>
#include <string_view>

namespace fernquill::companion {

// Whether `text` is a UUID in one of the usual text forms: 32 hexadecimal
// digits, the 36-character hyphenated form, that form in braces (38), or the
// "urn:uuid:" form (45). Digits of either case.
bool uuid_text_valid(std::string_view text);

}  // namespace fernquill::companion
