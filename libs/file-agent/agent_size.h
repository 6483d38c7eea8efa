#pragma once

// Size arithmetic of the request encoders.

#include <cstddef>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/error.h"

namespace fernquill::file_agent {

inline std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  return b > max - a ? max : a + b;
}

// A length or count written as a u32; one that does not fit throws rather
// than being cut short.
inline std::uint32_t agent_field_length(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw base::Error(fmt::format("a file-agent field of {} bytes does not fit its 32-bit length", size),
                      base::ErrorKind::invalid_input);
  }
  return static_cast<std::uint32_t>(size);
}

}  // namespace fernquill::file_agent
