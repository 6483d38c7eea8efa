#include "file-agent/agent_frame.h"

#include <algorithm>
#include <new>

#include <fmt/format.h>

namespace fernquill::file_agent {

FileAgentFrameError::FileAgentFrameError(std::string message, Kind kind, base::ErrorKind error_kind)
    : base::Error(std::move(message), error_kind), kind_(kind) {}

FileAgentFrameError FileAgentFrameError::truncated() {
  return FileAgentFrameError("file-agent stream ended inside a frame", Kind::truncated, base::ErrorKind::invalid_data);
}

FileAgentFrameError FileAgentFrameError::too_large(std::uint64_t len, std::uint64_t max) {
  FileAgentFrameError error(fmt::format("file-agent frame of {} bytes exceeds the {}-byte limit", len, max),
                            Kind::too_large, base::ErrorKind::invalid_data);
  error.len_ = len;
  error.max_ = max;
  return error;
}

FileAgentFrameError FileAgentFrameError::malformed(std::string text) {
  FileAgentFrameError error(fmt::format("malformed file-agent frame: {}", text), Kind::malformed,
                            base::ErrorKind::invalid_data);
  error.detail_ = std::move(text);
  return error;
}

FileAgentFrameError FileAgentFrameError::io(const base::Error& cause) {
  return FileAgentFrameError(fmt::format("reading file-agent frame: {}", cause.message()), Kind::io, cause.kind());
}

std::optional<std::size_t> agent_magic_position(ByteView bytes) noexcept {
  const auto found = std::search(bytes.begin(), bytes.end(), kAgentMagic.begin(), kAgentMagic.end());
  if (found == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(found - bytes.begin());
}

void agent_put_frame_header(Bytes& buffer, std::uint32_t length, std::uint8_t kind, std::uint32_t request_id) {
  agent_put_u32(buffer, length);
  agent_put_u8(buffer, kind);
  agent_put_u32(buffer, request_id);
}

std::optional<FileAgentFrame> agent_read_frame(FileAgentFrameReader& reader) {
  const std::size_t available = reader.data.size() - std::min(reader.position, reader.data.size());
  if (available == 0) return std::nullopt;
  if (available < 4) throw FileAgentFrameError::truncated();
  const std::uint8_t* head = reader.data.data() + reader.position;
  const std::uint32_t length = agent_get_u32(head);
  if (length < kAgentFrameHeader) throw FileAgentFrameError::malformed("length is shorter than the header");
  if (length > kAgentIncomingFrameMax) throw FileAgentFrameError::too_large(length, kAgentIncomingFrameMax);
  if (available - 4 < length) throw FileAgentFrameError::truncated();

  FileAgentFrame frame;
  frame.kind = head[4];
  frame.request_id = agent_get_u32(head + 5);
  const std::size_t payload_length = length - kAgentFrameHeader;
  try {
    frame.payload.assign(head + 9, head + 9 + payload_length);
  } catch (const std::bad_alloc&) {
    throw FileAgentFrameError::io(base::Error("out of memory for the frame's payload", base::ErrorKind::other));
  }
  reader.position += 4 + std::size_t{length};
  return frame;
}

}  // namespace fernquill::file_agent
