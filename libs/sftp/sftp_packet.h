#pragma once

// Building SFTP request packets. A packet is one byte buffer holding the
// whole packet, its 4-byte length field included. It starts with length 0
// and request id 0; the length is written when it is finished and the id
// when it is registered, so a packet can be built before it has an id.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fernquill::sftp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
// A packet once queued: shared between the sender and the writer task and
// never changed again.
using SharedPacket = std::shared_ptr<Bytes>;

namespace packet_type {
inline constexpr std::uint8_t init = 1;
inline constexpr std::uint8_t version = 2;
inline constexpr std::uint8_t open = 3;
inline constexpr std::uint8_t close = 4;
inline constexpr std::uint8_t read = 5;
inline constexpr std::uint8_t write = 6;
inline constexpr std::uint8_t lstat = 7;
inline constexpr std::uint8_t fstat = 8;
inline constexpr std::uint8_t setstat = 9;
inline constexpr std::uint8_t opendir = 11;
inline constexpr std::uint8_t readdir = 12;
inline constexpr std::uint8_t remove = 13;
inline constexpr std::uint8_t mkdir = 14;
inline constexpr std::uint8_t rmdir = 15;
inline constexpr std::uint8_t realpath = 16;
inline constexpr std::uint8_t stat = 17;
inline constexpr std::uint8_t rename = 18;
inline constexpr std::uint8_t status = 101;
inline constexpr std::uint8_t handle = 102;
inline constexpr std::uint8_t data = 103;
inline constexpr std::uint8_t name = 104;
inline constexpr std::uint8_t attrs = 105;
inline constexpr std::uint8_t extended = 200;
inline constexpr std::uint8_t extended_reply = 201;
}  // namespace packet_type

// Open flags of SFTP version 3.
namespace open_flag {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t append = 0x04;
inline constexpr std::uint32_t create = 0x08;
inline constexpr std::uint32_t truncate = 0x10;
inline constexpr std::uint32_t exclusive = 0x20;
}  // namespace open_flag

inline constexpr std::size_t kHandleMax = 256;

void sftp_put_u32(Bytes& buffer, std::uint32_t value);
void sftp_put_u64(Bytes& buffer, std::uint64_t value);
void sftp_patch_u32(Bytes& buffer, std::size_t at, std::uint32_t value);

// Length 0, the type byte and id 0 (9 bytes) in a buffer of 64 bytes capacity.
Bytes sftp_new_packet(std::uint8_t type);
void sftp_put_string(Bytes& packet, ByteView bytes);
void sftp_put_string(Bytes& packet, std::string_view text);
// Flags 4 and the permissions masked with 0o7777, or flags 0.
void sftp_put_attrs(Bytes& packet, std::optional<std::uint32_t> permissions);
// Type 200 with id 0 and the extension name; the caller appends its data.
Bytes sftp_new_extended_packet(std::string_view name);
// Writes the length (the buffer's size less 4) into the first four bytes.
Bytes sftp_finish_packet(Bytes packet);
// Appends the head of a WRITE: length 0, type 6, id 0, handle, offset and a
// data length of 0; the writer appends the data and patches both lengths.
void sftp_begin_write_packet(Bytes& buffer, ByteView handle, std::uint64_t offset);
// A finished READ request.
Bytes sftp_read_packet(ByteView handle, std::uint64_t offset, std::uint32_t length);
Bytes sftp_new_packet_buffer(std::size_t capacity);

// The bytes of a text as a view.
inline ByteView sftp_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace fernquill::sftp
