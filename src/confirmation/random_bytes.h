#pragma once

#include <cstdint>
#include <span>

namespace fernquill::confirmation {

// Fills `out` from the operating system's random source (getrandom, or
// /dev/urandom where the kernel lacks it). Interrupted and short reads are
// continued. Throws base::Error with the system error on failure.
void fill_random(std::span<std::uint8_t> out);

}  // namespace fernquill::confirmation
