#pragma once

// Frames of the file-agent stream. Each direction opens with the magic
// "QLAG"; then every frame is a u32 big-endian length (the bytes after the
// length field: kind, request id and payload), a kind byte, a u32 request id
// and the payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "file-agent/agent_fields.h"

namespace fernquill::file_agent {

inline constexpr std::array<std::uint8_t, 4> kAgentMagic{'Q', 'L', 'A', 'G'};

// Bytes of a frame after its length field before the payload: kind and id.
inline constexpr std::uint32_t kAgentFrameHeader = 5;
// The largest frame length the host reads from the agent.
inline constexpr std::uint32_t kAgentIncomingFrameMax = 1572864;
// The largest frame length the agent accepts from the host.
inline constexpr std::uint32_t kAgentOutgoingFrameMax = 134217728;
// How many bytes of other output may come before the agent's magic.
inline constexpr std::size_t kAgentMagicWindow = 65536;

namespace frame_kind {
inline constexpr std::uint8_t hello = 1;
inline constexpr std::uint8_t request = 2;
inline constexpr std::uint8_t accepted = 4;
inline constexpr std::uint8_t final_reply = 5;
inline constexpr std::uint8_t error = 6;
inline constexpr std::uint8_t event = 7;
}  // namespace frame_kind

struct FileAgentFrame {
  std::uint8_t kind = 0;
  std::uint32_t request_id = 0;
  Bytes payload;
};

// A failure of the frame reader; message() is the sentence shown.
class FileAgentFrameError : public base::Error {
 public:
  enum class Kind { truncated, too_large, malformed, io };

  // "file-agent stream ended inside a frame"
  static FileAgentFrameError truncated();
  // "file-agent frame of {len} bytes exceeds the {max}-byte limit"
  static FileAgentFrameError too_large(std::uint64_t len, std::uint64_t max);
  // "malformed file-agent frame: {text}"
  static FileAgentFrameError malformed(std::string text);
  // "reading file-agent frame: {error}"
  static FileAgentFrameError io(const base::Error& error);

  Kind frame_kind() const noexcept { return kind_; }
  // The received length and the limit of a too-large frame.
  std::uint64_t len() const noexcept { return len_; }
  std::uint64_t max() const noexcept { return max_; }
  // The text of a malformed frame.
  const std::string& detail() const noexcept { return detail_; }

 private:
  FileAgentFrameError(std::string message, Kind kind, base::ErrorKind error_kind);

  Kind kind_;
  std::uint64_t len_ = 0;
  std::uint64_t max_ = 0;
  std::string detail_;
};

// The offset of the first "QLAG" in the bytes, if any.
std::optional<std::size_t> agent_magic_position(ByteView bytes) noexcept;

// Appends the length, kind and id of a frame whose payload follows.
void agent_put_frame_header(Bytes& buffer, std::uint32_t length, std::uint8_t kind, std::uint32_t request_id);

// A whole output held in memory, read frame by frame from `position`.
struct FileAgentFrameReader {
  ByteView data;
  std::size_t position = 0;
};

// The next frame of the output, or nothing at its end. Throws
// FileAgentFrameError. The length is checked against the limit and against
// the bytes present before the payload is copied.
std::optional<FileAgentFrame> agent_read_frame(FileAgentFrameReader& reader);

}  // namespace fernquill::file_agent
