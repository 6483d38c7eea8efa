#pragma once

// Reading device IDs as UUID text. Four forms are accepted: 32 hexadecimal
// digits, the hyphenated form (8-4-4-4-12), the hyphenated form in braces,
// and the hyphenated form behind "urn:uuid:". Digits may be of either case.

#include <array>
#include <cstdint>
#include <string_view>

namespace fernquill::routing {

using Uuid = std::array<std::uint8_t, 16>;

// The 16 bytes of the UUID, or an invalid_data error that names the fault:
// "invalid character: found `{}` at {}" (position counted in characters
// from 1), "invalid length: found {}", "invalid group count: expected 5,
// found {}" or "invalid group length in group {}: expected {}, found {}"
// (groups counted from 1).
Uuid parse_uuid_text(std::string_view text);

}  // namespace fernquill::routing
