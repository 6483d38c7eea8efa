#pragma once

// Reading the whole standard output of a one-shot agent run: the agent's
// magic and HELLO, then the frames that answer the one request.

#include <cstdint>
#include <variant>

#include "base/error.h"
#include "file-agent/agent_error_record.h"
#include "file-agent/agent_fields.h"
#include "file-agent/agent_hello.h"

namespace fernquill::file_agent {

// No magic, no readable first frame, or a first frame that is not HELLO.
struct AgentRunNotAnAgent {};

// The output ended before the request's FINAL or ERROR frame.
struct AgentRunIncomplete {
  bool accepted = false;
  FileAgentHello hello;
};

struct AgentRunFinal {
  Bytes payload;
  FileAgentHello hello;
};

struct AgentRunFailed {
  FileAgentErrorRecord record;
  FileAgentHello hello;
};

// A protocol failure.
struct AgentRunError {
  base::Error error;
};

using AgentRunOutcome =
    std::variant<AgentRunNotAnAgent, AgentRunIncomplete, AgentRunFinal, AgentRunFailed, AgentRunError>;

AgentRunOutcome agent_parse_run_output(ByteView output, std::uint32_t request_id);

}  // namespace fernquill::file_agent
