#include "sftp/sftp_reply.h"

#include <algorithm>

#include <fmt/format.h>

namespace fernquill::sftp {

const char* sftp_reply_name(const SftpReply& reply) noexcept {
  static constexpr const char* names[] = {"STATUS", "HANDLE", "DATA", "NAME", "ATTRS", "EXTENDED_REPLY"};
  return names[reply.index()];
}

bool SftpCursor::u8(std::uint8_t& out) {
  if (remaining() < 1) return false;
  out = bytes_[at_++];
  return true;
}

bool SftpCursor::u32(std::uint32_t& out) {
  if (remaining() < 4) return false;
  out = (std::uint32_t{bytes_[at_]} << 24) | (std::uint32_t{bytes_[at_ + 1]} << 16) |
        (std::uint32_t{bytes_[at_ + 2]} << 8) | std::uint32_t{bytes_[at_ + 3]};
  at_ += 4;
  return true;
}

bool SftpCursor::u64(std::uint64_t& out) {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  if (remaining() < 8) return false;
  u32(high);
  u32(low);
  out = (std::uint64_t{high} << 32) | low;
  return true;
}

bool SftpCursor::string(std::size_t& offset, std::size_t& length) {
  const std::size_t start = at_;
  std::uint32_t size = 0;
  if (!u32(size) || remaining() < size) {
    at_ = start;
    return false;
  }
  offset = at_;
  length = size;
  at_ += size;
  return true;
}

bool SftpCursor::skip_string() {
  std::size_t offset = 0;
  std::size_t length = 0;
  return string(offset, length);
}

std::optional<SftpAttrs> sftp_decode_attrs(SftpCursor& cursor) {
  constexpr std::uint32_t size_flag = 0x1;
  constexpr std::uint32_t uidgid_flag = 0x2;
  constexpr std::uint32_t permissions_flag = 0x4;
  constexpr std::uint32_t acmodtime_flag = 0x8;
  constexpr std::uint32_t extended_flag = 0x80000000U;
  std::uint32_t flags = 0;
  if (!cursor.u32(flags)) return std::nullopt;
  if ((flags & ~(size_flag | uidgid_flag | permissions_flag | acmodtime_flag | extended_flag)) != 0) {
    return std::nullopt;
  }
  SftpAttrs attrs;
  std::uint64_t u64 = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  if ((flags & size_flag) != 0) {
    if (!cursor.u64(u64)) return std::nullopt;
    attrs.size = u64;
  }
  if ((flags & uidgid_flag) != 0) {
    if (!cursor.u32(a) || !cursor.u32(b)) return std::nullopt;
    attrs.uid = a;
    attrs.gid = b;
  }
  if ((flags & permissions_flag) != 0) {
    if (!cursor.u32(a)) return std::nullopt;
    attrs.permissions = a;
  }
  if ((flags & acmodtime_flag) != 0) {
    if (!cursor.u32(a) || !cursor.u32(b)) return std::nullopt;
    attrs.atime = a;
    attrs.mtime = b;
  }
  if ((flags & extended_flag) != 0) {
    std::uint32_t count = 0;
    if (!cursor.u32(count)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!cursor.skip_string() || !cursor.skip_string()) return std::nullopt;
    }
  }
  return attrs;
}

namespace {

std::optional<SftpReply> decode_body(std::uint8_t type, SftpCursor& cursor, const std::shared_ptr<const Bytes>& packet) {
  std::size_t offset = 0;
  std::size_t length = 0;
  switch (type) {
    case packet_type::status: {
      reply::Status status;
      if (!cursor.u32(status.code)) return std::nullopt;
      if (cursor.remaining() > 0) {
        if (!cursor.string(offset, length)) return std::nullopt;
        const ByteView text = cursor.slice(offset, length);
        status.message.assign(text.begin(), text.end());
      }
      return status;
    }
    case packet_type::handle:
      if (!cursor.string(offset, length) || length > kHandleMax) return std::nullopt;
      return reply::Handle{SftpSlice{packet, offset, length}};
    case packet_type::data:
      if (!cursor.string(offset, length)) return std::nullopt;
      return reply::Data{SftpSlice{packet, offset, length}};
    case packet_type::name: {
      std::uint32_t count = 0;
      if (!cursor.u32(count)) return std::nullopt;
      // Each entry needs at least 12 bytes: bound the count before allocating.
      if (count > cursor.remaining() / 12) return std::nullopt;
      reply::Name name;
      name.entries.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        SftpNameEntry entry;
        if (!cursor.string(offset, length)) return std::nullopt;
        const ByteView filename = cursor.slice(offset, length);
        entry.filename.assign(filename.begin(), filename.end());
        if (!cursor.skip_string()) return std::nullopt;
        auto attrs = sftp_decode_attrs(cursor);
        if (!attrs) return std::nullopt;
        entry.attrs = *attrs;
        name.entries.push_back(std::move(entry));
      }
      return name;
    }
    case packet_type::attrs: {
      auto attrs = sftp_decode_attrs(cursor);
      if (!attrs) return std::nullopt;
      return reply::Attrs{*attrs};
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::variant<DecodedReply, std::string> sftp_decode_reply(std::shared_ptr<const Bytes> packet) {
  const ByteView bytes(*packet);
  if (bytes.size() < 5) return std::string("packet is shorter than its header");
  SftpCursor cursor(bytes);
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  cursor.u8(type);
  cursor.u32(id);
  if (type == packet_type::extended_reply) {
    return DecodedReply{id, reply::ExtendedReply{SftpSlice{packet, cursor.position(), cursor.remaining()}}};
  }
  if (type < packet_type::status || type > packet_type::attrs) return fmt::format("unexpected packet type {}", type);
  auto decoded = decode_body(type, cursor, packet);
  if (!decoded) return fmt::format("malformed packet of type {}", type);
  return DecodedReply{id, std::move(*decoded)};
}

std::variant<SftpServerExtensions, SharedSessionError> sftp_decode_version(ByteView packet) {
  if (packet.empty()) return SftpSessionError::protocol_violation("malformed VERSION packet");
  if (packet[0] != packet_type::version) {
    return SftpSessionError::protocol_violation(fmt::format("expected VERSION, received packet type {}", packet[0]));
  }
  SftpCursor cursor(packet.subspan(1));
  std::uint32_t version = 0;
  if (!cursor.u32(version)) return SftpSessionError::protocol_violation("malformed VERSION packet");
  if (version != 3) return SftpSessionError::unsupported_version(version);
  SftpServerExtensions extensions;
  while (cursor.remaining() > 0) {
    std::size_t name_at = 0;
    std::size_t name_len = 0;
    std::size_t data_at = 0;
    std::size_t data_len = 0;
    if (!cursor.string(name_at, name_len) || !cursor.string(data_at, data_len)) {
      return SftpSessionError::protocol_violation("malformed VERSION packet");
    }
    const ByteView raw = cursor.slice(name_at, name_len);
    const std::string_view name(reinterpret_cast<const char*>(raw.data()), raw.size());
    const ByteView data = cursor.slice(data_at, data_len);
    const bool one = data.size() == 1 && data[0] == '1';
    // Names that are not UTF-8 match none of ours and are skipped with the rest.
    if (name == "fsync@openssh.com") extensions.fsync = one;
    else if (name == "limits@openssh.com") extensions.limits = one;
    else if (name == "posix-rename@openssh.com") extensions.posix_rename = one;
  }
  return extensions;
}

std::variant<SftpServerLimits, std::string> sftp_decode_limits_reply(ByteView body, std::string_view extension) {
  SftpCursor cursor(body);
  SftpServerLimits limits;
  if (!cursor.u64(limits.max_packet_len) || !cursor.u64(limits.max_read_len) || !cursor.u64(limits.max_write_len) ||
      !cursor.u64(limits.max_open_handles)) {
    return fmt::format("malformed {} reply", extension);
  }
  return limits;
}

std::variant<SftpLimits, std::string> sftp_negotiate_limits(const SftpClientLimits& client,
                                                            const std::optional<SftpServerLimits>& server) {
  const auto clamp = [](std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 4294967295ULL));
  };
  SftpLimits limits;
  limits.max_packet_len = server && server->max_packet_len != 0 ? clamp(server->max_packet_len) : 34000;
  std::uint32_t server_read = server && server->max_read_len != 0 ? clamp(server->max_read_len)
                                                                  : client.default_request_data;
  server_read = std::min(server_read, client.max_request_data);
  const std::uint32_t reply_room = client.max_packet_len >= 9 ? client.max_packet_len - 9 : 0;
  limits.read_len = std::min({reply_room, server_read, client.max_bytes_in_flight});
  std::uint32_t server_write = server && server->max_write_len != 0 ? clamp(server->max_write_len)
                                                                    : client.default_request_data;
  server_write = std::min(server_write, client.max_request_data);
  const std::uint32_t write_room = limits.max_packet_len >= 281 ? limits.max_packet_len - 281 : 0;
  limits.write_len = std::min({write_room, server_write, client.max_bytes_in_flight});
  if (limits.read_len == 0 || limits.write_len == 0) {
    return fmt::format("server limits leave no room for file data (max packet {})", limits.max_packet_len);
  }
  limits.max_open_handles = server && server->max_open_handles != 0
                                ? std::min(clamp(server->max_open_handles), client.max_open_handles)
                                : client.max_open_handles;
  return limits;
}

}  // namespace fernquill::sftp
