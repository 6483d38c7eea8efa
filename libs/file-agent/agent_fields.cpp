#include "file-agent/agent_fields.h"

#include <fmt/format.h>

#include "file-agent/agent_size.h"

namespace fernquill::file_agent {

void agent_put_u8(Bytes& buffer, std::uint8_t value) { buffer.push_back(value); }

void agent_put_u16(Bytes& buffer, std::uint16_t value) {
  buffer.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer.push_back(static_cast<std::uint8_t>(value));
}

void agent_put_u32(Bytes& buffer, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) buffer.push_back(static_cast<std::uint8_t>(value >> shift));
}

void agent_put_u64(Bytes& buffer, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) buffer.push_back(static_cast<std::uint8_t>(value >> shift));
}

void agent_put_flag(Bytes& buffer, bool value) { buffer.push_back(value ? 1 : 0); }

void agent_patch_u32(Bytes& buffer, std::size_t at, std::uint32_t value) {
  buffer.at(at + 3);  // bounds check once for all four bytes
  buffer[at] = static_cast<std::uint8_t>(value >> 24);
  buffer[at + 1] = static_cast<std::uint8_t>(value >> 16);
  buffer[at + 2] = static_cast<std::uint8_t>(value >> 8);
  buffer[at + 3] = static_cast<std::uint8_t>(value);
}

void agent_put_bytes(Bytes& buffer, std::string_view bytes) {
  agent_put_u32(buffer, agent_field_length(bytes.size()));
  const ByteView view = as_bytes(bytes);
  buffer.insert(buffer.end(), view.begin(), view.end());
}

std::uint16_t agent_get_u16(const std::uint8_t* at) noexcept {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

std::uint32_t agent_get_u32(const std::uint8_t* at) noexcept {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

std::uint64_t agent_get_u64(const std::uint8_t* at) noexcept {
  return (std::uint64_t{agent_get_u32(at)} << 32) | agent_get_u32(at + 4);
}

std::uint8_t AgentFieldCursor::read_u8() { return take(1)[0]; }

std::uint32_t AgentFieldCursor::read_u32() { return agent_get_u32(take(4).data()); }

std::uint64_t AgentFieldCursor::read_u64() { return agent_get_u64(take(8).data()); }

ByteView AgentFieldCursor::take(std::size_t count) {
  if (count > rest_.size()) throw agent_payload_short_error();
  const ByteView taken = rest_.first(count);
  rest_ = rest_.subspan(count);
  return taken;
}

base::Error agent_payload_short_error() {
  return base::Error("file-agent payload ends before its last field", base::ErrorKind::invalid_data);
}

base::Error agent_payload_surplus_error(std::size_t surplus) {
  return base::Error(fmt::format("file-agent payload has {} bytes after its last field", surplus),
                     base::ErrorKind::invalid_data);
}

base::Error agent_text_field_error(std::string_view utf8_error) {
  auto error = base::Error::wrap("file-agent text field is not UTF-8",
                                 base::Error(std::string(utf8_error), base::ErrorKind::invalid_data));
  return error;
}

ByteView agent_read_bytes_field(AgentFieldCursor& cursor) {
  // The length is checked against what is left before anything is taken, so
  // a cursor is never advanced past a field it cannot read whole.
  if (cursor.remaining() < 4) throw agent_payload_short_error();
  const std::uint32_t length = agent_get_u32(cursor.rest().data());
  if (cursor.remaining() - 4 < length) throw agent_payload_short_error();
  cursor.take(4);
  return cursor.take(length);
}

std::string agent_read_text_field(AgentFieldCursor& cursor) {
  AgentFieldCursor ahead = cursor;
  const std::string_view text = as_text(agent_read_bytes_field(ahead));
  if (const auto bad = agent_utf8_error_position(text)) {
    throw agent_text_field_error(fmt::format("invalid UTF-8 sequence at byte {}", *bad));
  }
  cursor = ahead;
  return std::string(text);
}

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 when it is invalid;
// `consumed` is then the length of its longest valid-looking start (at least
// 1), which becomes one replacement character.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, std::size_t& consumed) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= bytes.size()) return 0;
    const unsigned char next = byte(at + k);
    if (next < low || next > high) return 0;
    low = 0x80;
    high = 0xBF;
    consumed = k + 1;
  }
  return length;
}

}  // namespace

std::optional<std::size_t> agent_utf8_error_position(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = utf8_sequence(bytes, at, consumed);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::string agent_lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = utf8_sequence(bytes, at, consumed);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      at += consumed;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace fernquill::file_agent
