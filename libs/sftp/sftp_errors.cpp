#include "sftp/sftp_errors.h"

#include <fmt/format.h>

namespace fernquill::sftp {

SftpStatusKind sftp_status_kind(std::uint32_t code) noexcept {
  switch (code) {
    case 1: return SftpStatusKind::eof;
    case 2: return SftpStatusKind::no_such_file;
    case 3: return SftpStatusKind::permission_denied;
    case 4: return SftpStatusKind::failure;
    case 5: return SftpStatusKind::bad_message;
    case 6: return SftpStatusKind::no_connection;
    case 7: return SftpStatusKind::connection_lost;
    case 8: return SftpStatusKind::op_unsupported;
    default: return SftpStatusKind::other;
  }
}

std::string sftp_status_kind_name(std::uint32_t code) {
  switch (sftp_status_kind(code)) {
    case SftpStatusKind::eof: return "Eof";
    case SftpStatusKind::no_such_file: return "NoSuchFile";
    case SftpStatusKind::permission_denied: return "PermissionDenied";
    case SftpStatusKind::failure: return "Failure";
    case SftpStatusKind::bad_message: return "BadMessage";
    case SftpStatusKind::no_connection: return "NoConnection";
    case SftpStatusKind::connection_lost: return "ConnectionLost";
    case SftpStatusKind::op_unsupported: return "OpUnsupported";
    case SftpStatusKind::other: break;
  }
  return fmt::format("Other({})", code);
}

SharedSessionError SftpSessionError::protocol_violation(std::string text) {
  return std::make_shared<const SftpSessionError>(SftpSessionError{Kind::protocol_violation, std::move(text), 0});
}
SharedSessionError SftpSessionError::unsupported_version(std::uint32_t version) {
  return std::make_shared<const SftpSessionError>(SftpSessionError{Kind::unsupported_version, {}, version});
}
SharedSessionError SftpSessionError::transport(std::string io_error) {
  return std::make_shared<const SftpSessionError>(SftpSessionError{Kind::transport, std::move(io_error), 0});
}
SharedSessionError SftpSessionError::client_dropped() {
  return std::make_shared<const SftpSessionError>(SftpSessionError{Kind::client_dropped, {}, 0});
}

std::string SftpSessionError::message() const {
  switch (kind) {
    case Kind::protocol_violation: return fmt::format("SFTP protocol violation: {}", text);
    case Kind::unsupported_version:
      return fmt::format("SFTP server negotiated protocol version {}; only version 3 is supported", version);
    case Kind::transport: return fmt::format("SFTP transport failed: {}", text);
    case Kind::client_dropped: break;
  }
  return "SFTP client was dropped";
}

SftpError::SftpError(std::string message, Kind kind, base::ErrorKind error_kind)
    : base::Error(std::move(message), error_kind), kind_(kind) {}

SftpError SftpError::status(std::uint32_t code, std::string_view message_bytes) {
  base::ErrorKind kind = base::ErrorKind::other;
  if (code == 2) kind = base::ErrorKind::not_found;
  if (code == 3) kind = base::ErrorKind::permission_denied;
  if (code == 8) kind = base::ErrorKind::unsupported;
  SftpError error(fmt::format("SFTP status {} ({}): {}", code, sftp_status_kind_name(code), sftp_lossy_text(message_bytes)),
                  Kind::status, kind);
  error.code_ = code;
  return error;
}

SftpError SftpError::not_advertised(std::string_view extension) {
  return SftpError(fmt::format("SFTP server does not advertise {}", extension), Kind::not_advertised,
                   base::ErrorKind::unsupported);
}

SftpError SftpError::invalid_request(std::string_view text) {
  return SftpError(fmt::format("invalid SFTP request: {}", text), Kind::invalid_request, base::ErrorKind::invalid_input);
}

SftpError SftpError::not_sent(SharedSessionError error) {
  SftpError result(fmt::format("SFTP request was not sent: {}", error->message()), Kind::not_sent);
  result.session_error_ = std::move(error);
  return result;
}

SftpError SftpError::session(SharedSessionError error) {
  SftpError result(error->message(), Kind::session);
  result.session_error_ = std::move(error);
  return result;
}

SftpError SftpError::local_io(const base::Error& io_error) {
  return SftpError(fmt::format("local I/O failed during an SFTP transfer: {}", io_error.message()), Kind::local_io,
                   io_error.kind());
}

std::string sftp_lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = data[i];
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; min = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; }
    bool valid = length != 0 && i + length <= size;
    std::uint32_t point = valid ? (lead & (0x7FU >> length)) : 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) valid = false;
      else point = (point << 6) | (data[i + k] & 0x3FU);
    }
    if (valid && (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace fernquill::sftp
