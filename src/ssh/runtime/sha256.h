#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace fernquill::ssh {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes);
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace fernquill::ssh
