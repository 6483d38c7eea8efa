#include "sftp/sftp_packet.h"

#include <stdexcept>

namespace fernquill::sftp {

void sftp_put_u32(Bytes& buffer, std::uint32_t value) {
  buffer.push_back(static_cast<std::uint8_t>(value >> 24));
  buffer.push_back(static_cast<std::uint8_t>(value >> 16));
  buffer.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer.push_back(static_cast<std::uint8_t>(value));
}

void sftp_put_u64(Bytes& buffer, std::uint64_t value) {
  sftp_put_u32(buffer, static_cast<std::uint32_t>(value >> 32));
  sftp_put_u32(buffer, static_cast<std::uint32_t>(value));
}

void sftp_patch_u32(Bytes& buffer, std::size_t at, std::uint32_t value) {
  if (at + 4 > buffer.size()) throw std::logic_error("SFTP packet patch beyond its end");
  buffer[at] = static_cast<std::uint8_t>(value >> 24);
  buffer[at + 1] = static_cast<std::uint8_t>(value >> 16);
  buffer[at + 2] = static_cast<std::uint8_t>(value >> 8);
  buffer[at + 3] = static_cast<std::uint8_t>(value);
}

Bytes sftp_new_packet(std::uint8_t type) {
  Bytes packet;
  packet.reserve(64);
  sftp_put_u32(packet, 0);
  packet.push_back(type);
  sftp_put_u32(packet, 0);
  return packet;
}

void sftp_put_string(Bytes& packet, ByteView bytes) {
  sftp_put_u32(packet, static_cast<std::uint32_t>(bytes.size()));
  packet.insert(packet.end(), bytes.begin(), bytes.end());
}

void sftp_put_string(Bytes& packet, std::string_view text) { sftp_put_string(packet, sftp_bytes(text)); }

void sftp_put_attrs(Bytes& packet, std::optional<std::uint32_t> permissions) {
  if (permissions) {
    sftp_put_u32(packet, 4);
    sftp_put_u32(packet, *permissions & 07777U);
  } else {
    sftp_put_u32(packet, 0);
  }
}

Bytes sftp_new_extended_packet(std::string_view name) {
  Bytes packet;
  packet.reserve(std::max<std::size_t>(64, 13 + name.size()));
  sftp_put_u32(packet, 0);
  packet.push_back(packet_type::extended);
  sftp_put_u32(packet, 0);
  sftp_put_string(packet, name);
  return packet;
}

Bytes sftp_finish_packet(Bytes packet) {
  if (packet.size() < 4) throw std::logic_error("SFTP packet shorter than its length field");
  sftp_patch_u32(packet, 0, static_cast<std::uint32_t>(packet.size() - 4));
  return packet;
}

void sftp_begin_write_packet(Bytes& buffer, ByteView handle, std::uint64_t offset) {
  sftp_put_u32(buffer, 0);
  buffer.push_back(packet_type::write);
  sftp_put_u32(buffer, 0);
  sftp_put_string(buffer, handle);
  sftp_put_u64(buffer, offset);
  sftp_put_u32(buffer, 0);
}

Bytes sftp_read_packet(ByteView handle, std::uint64_t offset, std::uint32_t length) {
  Bytes packet;
  packet.reserve(handle.size() + 25);
  sftp_put_u32(packet, 0);
  packet.push_back(packet_type::read);
  sftp_put_u32(packet, 0);
  sftp_put_string(packet, handle);
  sftp_put_u64(packet, offset);
  sftp_put_u32(packet, length);
  return sftp_finish_packet(std::move(packet));
}

Bytes sftp_new_packet_buffer(std::size_t capacity) {
  Bytes buffer;
  buffer.reserve(capacity);
  return buffer;
}

}  // namespace fernquill::sftp
