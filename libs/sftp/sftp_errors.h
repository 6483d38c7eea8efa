#pragma once

// The errors of the SFTP client: the one that ends a whole session
// (SftpSessionError, shared by every request it fails) and the error of one
// request (SftpError). Both carry the system's own sentences.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernquill::sftp {

// The kind of a non-zero STATUS code.
enum class SftpStatusKind {
  eof,
  no_such_file,
  permission_denied,
  failure,
  bad_message,
  no_connection,
  connection_lost,
  op_unsupported,
  other,
};

SftpStatusKind sftp_status_kind(std::uint32_t code) noexcept;
// "Eof", "NoSuchFile", ...; Other is shown with its code: "Other(9)".
std::string sftp_status_kind_name(std::uint32_t code);

struct SftpSessionError {
  enum class Kind { protocol_violation, unsupported_version, transport, client_dropped };

  Kind kind = Kind::protocol_violation;
  std::string text;          // protocol violation text, or the transport's I/O error
  std::uint32_t version = 0;  // unsupported version

  static std::shared_ptr<const SftpSessionError> protocol_violation(std::string text);
  static std::shared_ptr<const SftpSessionError> unsupported_version(std::uint32_t version);
  static std::shared_ptr<const SftpSessionError> transport(std::string io_error);
  static std::shared_ptr<const SftpSessionError> client_dropped();

  std::string message() const;
};

using SharedSessionError = std::shared_ptr<const SftpSessionError>;

// The error of one request. Its message() is the sentence the caller shows.
class SftpError : public base::Error {
 public:
  enum class Kind { status, not_advertised, invalid_request, not_sent, session, local_io };

  static SftpError status(std::uint32_t code, std::string_view message_bytes);
  static SftpError not_advertised(std::string_view extension);
  static SftpError invalid_request(std::string_view text);
  static SftpError not_sent(SharedSessionError error);
  static SftpError session(SharedSessionError error);
  static SftpError local_io(const base::Error& io_error);

  Kind sftp_kind() const noexcept { return kind_; }
  std::uint32_t status_code() const noexcept { return code_; }
  SftpStatusKind status_kind() const noexcept { return sftp_status_kind(code_); }
  // The session error behind NotSent and Session; null otherwise.
  const SharedSessionError& session_error() const noexcept { return session_error_; }

 private:
  SftpError(std::string message, Kind kind, base::ErrorKind error_kind = base::ErrorKind::other);

  Kind kind_;
  std::uint32_t code_ = 0;
  SharedSessionError session_error_;
};

// Bytes from the server shown as text, invalid UTF-8 replaced by U+FFFD.
std::string sftp_lossy_text(std::string_view bytes);

}  // namespace fernquill::sftp
