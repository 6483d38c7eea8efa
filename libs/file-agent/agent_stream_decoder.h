#pragma once

// The reading side of a long-lived agent: the agent's output is appended as
// it arrives, and whole frames are taken out of it one at a time. Output
// before the agent's magic (a login banner, say) is skipped, up to 64 KiB.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "file-agent/agent_fields.h"
#include "file-agent/agent_frame.h"

namespace fernquill::file_agent {

struct FileAgentStreamDecoder {
  // Bytes received; those before `position` are consumed.
  Bytes buffer;
  std::size_t position = 0;
  // Bytes passed over while looking for the magic.
  std::size_t skipped = 0;
  bool magic_found = false;
  std::uint32_t max_frame = kAgentIncomingFrameMax;

  // Drops the consumed bytes, then appends the new ones.
  void append(ByteView bytes);
  // Moves the bytes not consumed yet to the front of the buffer.
  void compact();
  std::size_t unconsumed() const noexcept { return buffer.size() - position; }
};

// The next whole frame received so far, or nothing while more bytes are
// needed (nothing is consumed then). Throws FileAgentFrameError: "no magic
// within the first 64 KiB of the stream" and "length is shorter than the
// header" as malformed frames, a length above `max_frame` as too large.
std::optional<FileAgentFrame> agent_stream_find_magic(FileAgentStreamDecoder& decoder);

}  // namespace fernquill::file_agent
