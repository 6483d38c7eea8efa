#pragma once

// The failure record an agent sends in an ERROR frame for a file request.

#include <array>
#include <cstdint>
#include <string>

#include "file-agent/agent_fields.h"

namespace fernquill::file_agent {

// What the agent found at the target when the request failed.
enum class AgentActualContent : std::uint8_t { none = 0, absent = 1, sha256 = 2, not_regular = 3 };

struct FileAgentErrorRecord {
  // The operation had already replaced the file before it failed.
  bool replaced = false;
  // The agent's text, invalid UTF-8 replaced.
  std::string message;
  AgentActualContent actual = AgentActualContent::none;
  std::array<std::uint8_t, 32> actual_sha256{};  // with AgentActualContent::sha256

  bool operator==(const FileAgentErrorRecord&) const = default;
};

// Throws "unsupported actual hash tag {}", "file-agent payload has {} bytes
// after its last field" or "file-agent payload ends before its last field".
FileAgentErrorRecord agent_decode_error_record(ByteView payload);

}  // namespace fernquill::file_agent
