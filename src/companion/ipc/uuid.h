#pragma once

#include <string>
#include <string_view>

namespace fernquill::companion {

// A random version-4 UUID (16 bytes of the system's random source with the
// version and variant bits set), as 32 lower-case hexadecimal digits.
std::string random_uuid_v4_simple();
// The same, in the 36-character lower-case hyphenated form.
std::string random_uuid_v4_hyphenated();

// Whether `text` is a UUID in one of the usual text forms: 32 hexadecimal
// digits, the 36-character hyphenated form, that form in braces (38), or the
// "urn:uuid:" form (45). Digits of either case.
bool uuid_text_valid(std::string_view text);

}  // namespace fernquill::companion
