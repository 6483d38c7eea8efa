#pragma once

// Decoding what an SFTP server sends: reply packets, attributes, the
// VERSION packet and the limits extension's reply, and the limits the
// session then works with. Every length is checked against the bytes that
// remain before anything is allocated or copied.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sftp/sftp_errors.h"
#include "sftp/sftp_packet.h"

namespace fernquill::sftp {

struct SftpAttrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  bool operator==(const SftpAttrs&) const = default;
};

struct SftpNameEntry {
  Bytes filename;  // raw bytes, not required to be UTF-8
  SftpAttrs attrs;
};

// A part of a received packet, shared with it rather than copied.
struct SftpSlice {
  std::shared_ptr<const Bytes> packet;
  std::size_t offset = 0;
  std::size_t length = 0;

  ByteView view() const { return packet ? ByteView(packet->data() + offset, length) : ByteView(); }
  std::size_t size() const noexcept { return length; }
  std::string_view text() const {
    const ByteView bytes = view();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

namespace reply {
struct Status {
  std::uint32_t code = 0;
  std::string message;  // raw bytes; empty when the server sent only the code
};
struct Handle {
  SftpSlice handle;
};
struct Data {
  SftpSlice data;
};
struct Name {
  std::vector<SftpNameEntry> entries;
};
struct Attrs {
  SftpAttrs attrs;
};
struct ExtendedReply {
  SftpSlice body;
};
}  // namespace reply

using SftpReply = std::variant<reply::Status, reply::Handle, reply::Data, reply::Name, reply::Attrs, reply::ExtendedReply>;

// "STATUS", "HANDLE", "DATA", "NAME", "ATTRS" or "EXTENDED_REPLY".
const char* sftp_reply_name(const SftpReply& reply) noexcept;

struct DecodedReply {
  std::uint32_t id = 0;
  SftpReply reply;
};

// A reply packet without its length field: the id and the reply, or a
// protocol-violation text.
std::variant<DecodedReply, std::string> sftp_decode_reply(std::shared_ptr<const Bytes> packet);

// A cursor over received bytes; every read checks what remains.
class SftpCursor {
 public:
  explicit SftpCursor(ByteView bytes) : bytes_(bytes) {}
  std::size_t remaining() const noexcept { return bytes_.size() - at_; }
  std::size_t position() const noexcept { return at_; }
  bool u8(std::uint8_t& out);
  bool u32(std::uint32_t& out);
  bool u64(std::uint64_t& out);
  // A string: its offset and length within the bytes, once it fits.
  bool string(std::size_t& offset, std::size_t& length);
  bool skip_string();
  ByteView slice(std::size_t offset, std::size_t length) const { return bytes_.subspan(offset, length); }

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
};

std::optional<SftpAttrs> sftp_decode_attrs(SftpCursor& cursor);

struct SftpServerExtensions {
  bool posix_rename = false;
  bool fsync = false;
  bool limits = false;
};

// The first packet after INIT (without its length field).
std::variant<SftpServerExtensions, SharedSessionError> sftp_decode_version(ByteView packet);

struct SftpServerLimits {
  std::uint64_t max_packet_len = 0;
  std::uint64_t max_read_len = 0;
  std::uint64_t max_write_len = 0;
  std::uint64_t max_open_handles = 0;
};

// The body of the limits extension's EXTENDED_REPLY; "malformed {} reply".
std::variant<SftpServerLimits, std::string> sftp_decode_limits_reply(ByteView body, std::string_view extension);

struct SftpClientLimits {
  std::uint32_t max_packet_len = 263168;
  std::uint32_t max_request_data = 65536;
  std::uint32_t default_request_data = 32768;
  std::uint32_t max_bytes_in_flight = 2097152;
  std::uint32_t max_requests_in_flight = 256;
  std::uint32_t max_open_handles = 64;
};

struct SftpLimits {
  std::uint32_t max_packet_len = 0;  // the largest packet the server accepts
  std::uint32_t read_len = 0;
  std::uint32_t write_len = 0;
  std::uint32_t max_open_handles = 0;
};

std::variant<SftpLimits, std::string> sftp_negotiate_limits(const SftpClientLimits& client,
                                                            const std::optional<SftpServerLimits>& server);

}  // namespace fernquill::sftp
