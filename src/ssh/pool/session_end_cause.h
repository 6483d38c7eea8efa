#pragma once

#include <cstdint>

namespace fernquill::ssh {

// Why a pooled session ended; recorded with every ended session.
enum class SessionEndCause : std::uint8_t {
  cleanup = 0,
  rotation = 1,
  retired = 2,
  unhealthy = 3,
  reported = 4,
  requested = 5,
  drained = 8,
};

}  // namespace fernquill::ssh
