#pragma once

#include <chrono>

namespace fernquill::ssh {

// The fixed time limits of opening a connection. They are constants of the
// product; tests shorten them to exercise the time-out paths without waiting.
struct ConnectLimits {
  std::chrono::milliseconds dns{5000};
  std::chrono::milliseconds tcp_attempt{10000};
  std::chrono::milliseconds handshake{20000};
  std::chrono::milliseconds authentication{20000};
  std::chrono::milliseconds overall{65000};
};

}  // namespace fernquill::ssh
