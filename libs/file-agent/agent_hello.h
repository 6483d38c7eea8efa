#pragma once

// The HELLO frame that follows the magic in each direction: protocol
// version, feature bits and the per-request time limit.

#include <cstdint>

#include "file-agent/agent_fields.h"

namespace fernquill::file_agent {

inline constexpr std::uint16_t kAgentProtocolVersion = 2;
inline constexpr std::uint32_t kAgentHostFeatures = 0x000037ff;
// Bytes of a HELLO payload that are read; more are ignored.
inline constexpr std::uint32_t kAgentHelloSize = 10;

struct FileAgentHello {
  std::uint16_t version = 0;
  std::uint32_t features = 0;
  std::uint32_t time_limit_ms = 0;

  bool operator==(const FileAgentHello&) const = default;
};

// The 23 bytes that open the host's stream: the magic and the host's HELLO.
Bytes agent_encode_hello(std::uint32_t time_limit_ms);

// The agent's three values; a payload shorter than 10 bytes throws "file-agent
// HELLO is shorter than 10 bytes".
FileAgentHello agent_decode_hello(ByteView payload);

}  // namespace fernquill::file_agent
