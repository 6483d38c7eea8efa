#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernquill::ssh {

// Standard base64 (RFC 4648 alphabet), as OpenSSH writes keys, salts and
// fingerprints.
std::string base64_encode(std::string_view bytes, bool pad = true);

// Decodes standard base64; the trailing '=' padding may be present or left
// out. Nothing for any other character, a misplaced '=', an impossible length
// or non-zero bits left over in the last character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace fernquill::ssh
