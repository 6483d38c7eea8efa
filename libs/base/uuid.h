#pragma once

// Random version-4 UUIDs: 16 bytes of the system's random source with the
// version and variant bits set.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace fernquill::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// Sets the version (4) and variant (RFC 4122) bits of 16 random bytes.
void uuid_v4_mark(std::span<std::uint8_t, 16> bytes) noexcept;

// Fails with "the system random generator failed" when the random source
// cannot be read.
UuidBytes random_uuid_v4_bytes();

// The 36-character lower-case hyphenated form of 16 bytes.
std::string uuid_hyphenated(std::span<const std::uint8_t, 16> bytes);

// A random UUID, lower-case hyphenated.
std::string random_uuid_v4();
// A random UUID as 32 lower-case hexadecimal digits.
std::string random_uuid_v4_simple();

}  // namespace fernquill::base
