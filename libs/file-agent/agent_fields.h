#pragma once

// Field primitives of the file-agent stream: big-endian integers, length-
// prefixed texts and byte strings, written into a growable buffer or read
// from a cursor over a payload held in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernquill::file_agent {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) noexcept {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline std::string_view as_text(ByteView bytes) noexcept {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void agent_put_u8(Bytes& buffer, std::uint8_t value);
void agent_put_u16(Bytes& buffer, std::uint16_t value);
void agent_put_u32(Bytes& buffer, std::uint32_t value);
void agent_put_u64(Bytes& buffer, std::uint64_t value);
void agent_put_flag(Bytes& buffer, bool value);
// Overwrites four bytes at `at` with the value.
void agent_patch_u32(Bytes& buffer, std::size_t at, std::uint32_t value);
// A u32 length and the bytes. A field of 4 GiB or more cannot be framed and
// throws instead of being cut short.
void agent_put_bytes(Bytes& buffer, std::string_view bytes);

std::uint16_t agent_get_u16(const std::uint8_t* at) noexcept;
std::uint32_t agent_get_u32(const std::uint8_t* at) noexcept;
std::uint64_t agent_get_u64(const std::uint8_t* at) noexcept;

// The bytes of a payload not read yet. Every read checks what is left
// before it copies anything and fails with "file-agent payload ends before
// its last field" when the payload is too short.
class AgentFieldCursor {
 public:
  explicit AgentFieldCursor(ByteView payload) noexcept : rest_(payload) {}

  std::size_t remaining() const noexcept { return rest_.size(); }
  ByteView rest() const noexcept { return rest_; }

  std::uint8_t read_u8();
  std::uint32_t read_u32();
  std::uint64_t read_u64();
  // The next `count` bytes, as a view into the payload.
  ByteView take(std::size_t count);

 private:
  ByteView rest_;
};

base::Error agent_payload_short_error();
// "file-agent payload has {} bytes after its last field".
base::Error agent_payload_surplus_error(std::size_t surplus);
// "file-agent text field is not UTF-8" over the position of the bad byte.
base::Error agent_text_field_error(std::string_view utf8_error);

// A u32 length and that many bytes; the view points into the cursor's payload.
// A field that cannot be read leaves the cursor where it was.
ByteView agent_read_bytes_field(AgentFieldCursor& cursor);
// The same, and the bytes must be UTF-8.
std::string agent_read_text_field(AgentFieldCursor& cursor);

// The offset of the first byte that does not begin a valid UTF-8 sequence.
std::optional<std::size_t> agent_utf8_error_position(std::string_view bytes) noexcept;
// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string agent_lossy_text(std::string_view bytes);

}  // namespace fernquill::file_agent
