#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/hex.h"

namespace fernquill::ssh {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes);
using base::lower_hex;

}  // namespace fernquill::ssh
