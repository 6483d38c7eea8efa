#include "file-agent/agent_run_output.h"

#include <optional>

#include <fmt/format.h>

#include "file-agent/agent_errors.h"
#include "file-agent/agent_frame.h"

namespace fernquill::file_agent {

namespace {

AgentRunError protocol_error(std::string message) {
  return AgentRunError{base::Error(std::move(message), base::ErrorKind::invalid_data)};
}

}  // namespace

AgentRunOutcome agent_parse_run_output(ByteView output, std::uint32_t request_id) {
  const auto magic = agent_magic_position(output);
  if (!magic) return AgentRunNotAnAgent{};
  FileAgentFrameReader reader{output, *magic + kAgentMagic.size()};

  std::optional<FileAgentFrame> first;
  try {
    first = agent_read_frame(reader);
  } catch (const FileAgentFrameError&) {
    return AgentRunNotAnAgent{};
  }
  if (!first || first->kind != frame_kind::hello) return AgentRunNotAnAgent{};

  FileAgentHello hello;
  try {
    hello = agent_decode_hello(first->payload);
  } catch (const base::Error& e) {
    return AgentRunError{e};
  }

  bool accepted = false;
  for (;;) {
    std::optional<FileAgentFrame> frame;
    try {
      frame = agent_read_frame(reader);
    } catch (const FileAgentFrameError& e) {
      if (e.frame_kind() == FileAgentFrameError::Kind::truncated) return AgentRunIncomplete{accepted, hello};
      return AgentRunError{agent_reply_read_context(e)};
    }
    if (!frame) return AgentRunIncomplete{accepted, hello};

    // An error with id 0 fails the whole stream, and with it this request.
    if (frame->kind == frame_kind::error && (frame->request_id == 0 || frame->request_id == request_id)) {
      try {
        return AgentRunFailed{agent_decode_error_record(frame->payload), hello};
      } catch (const base::Error& e) {
        return AgentRunError{e};
      }
    }
    if (frame->request_id != request_id) {
      return protocol_error(fmt::format("file-agent answered request {} while request {} was outstanding",
                                        frame->request_id, request_id));
    }
    switch (frame->kind) {
      case frame_kind::accepted:
        accepted = true;
        break;
      case frame_kind::final_reply:
        return AgentRunFinal{std::move(frame->payload), hello};
      case frame_kind::event:
        break;
      default:
        return protocol_error(fmt::format("unexpected file-agent frame kind {}", frame->kind));
    }
  }
}

}  // namespace fernquill::file_agent
