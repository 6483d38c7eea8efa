#include "file-agent/agent_stream_decoder.h"

#include <algorithm>
#include <cstring>

namespace fernquill::file_agent {

void FileAgentStreamDecoder::compact() {
  if (position == 0) return;
  const std::size_t left = unconsumed();
  if (left != 0) std::memmove(buffer.data(), buffer.data() + position, left);
  buffer.resize(left);
  position = 0;
}

void FileAgentStreamDecoder::append(ByteView bytes) {
  compact();
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

namespace {

FileAgentFrameError no_magic_error() {
  return FileAgentFrameError::malformed("no magic within the first 64 KiB of the stream");
}

// Skips to the end of the magic; false while it has not arrived yet.
bool find_magic(FileAgentStreamDecoder& decoder) {
  const ByteView unread = ByteView(decoder.buffer).subspan(decoder.position);
  if (const auto found = agent_magic_position(unread)) {
    decoder.skipped += *found;
    if (decoder.skipped > kAgentMagicWindow) throw no_magic_error();
    decoder.position += *found + kAgentMagic.size();
    decoder.magic_found = true;
    return true;
  }
  // The last three bytes may be the start of a magic split across reads.
  const std::size_t keep = kAgentMagic.size() - 1;
  const std::size_t passed = unread.size() > keep ? unread.size() - keep : 0;
  decoder.position += passed;
  decoder.skipped += passed;
  if (decoder.skipped > kAgentMagicWindow) throw no_magic_error();
  return false;
}

}  // namespace

std::optional<FileAgentFrame> agent_stream_find_magic(FileAgentStreamDecoder& decoder) {
  if (!decoder.magic_found && !find_magic(decoder)) return std::nullopt;

  const std::size_t available = decoder.unconsumed();
  if (available < 4) return std::nullopt;
  const std::uint8_t* head = decoder.buffer.data() + decoder.position;
  const std::uint32_t length = agent_get_u32(head);
  if (length < kAgentFrameHeader) throw FileAgentFrameError::malformed("length is shorter than the header");
  if (length > decoder.max_frame) throw FileAgentFrameError::too_large(length, decoder.max_frame);
  if (available - 4 < length) return std::nullopt;

  FileAgentFrame frame;
  frame.kind = head[4];
  frame.request_id = agent_get_u32(head + 5);
  frame.payload.assign(head + 9, head + 4 + length);
  decoder.position += 4 + std::size_t{length};
  return frame;
}

}  // namespace fernquill::file_agent
