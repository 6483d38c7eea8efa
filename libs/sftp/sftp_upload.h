#pragma once

// Uploads over SFTP: a whole content held in memory or a local stream into a
// file the caller opened (normally a temporary name renamed into place
// afterwards), under the transfer watchdog and, for metered transfers, the
// traffic meter and its cancellation; and the chunk writer of streamed
// writes, which keeps a SHA-256 of everything it has written.

#include <array>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <openssl/evp.h>

#include "sftp/sftp_session_open.h"
#include "sftp/sftp_write_pipeline.h"
#include "sftp/transfer_watch.h"

namespace fernquill::sftp {

// "SFTP {} {} failed: {}"; NotSent and Session errors evict the cached session.
base::Error sftp_operation_error(const SftpError& error, const SftpSessionLease& lease, std::string_view name,
                                 std::string_view subject);
// "SFTP {} {} got no answer within {}s; ..."; evicts the cached session.
base::Error sftp_no_answer_error(const SftpSessionLease& lease, std::string_view name, std::string_view subject,
                                 std::uint64_t seconds);

boost::asio::awaitable<std::uint64_t> sftp_upload_bytes(const SftpSessionLease& lease, SftpFile& file, ByteView content,
                                                        TransferWatch& watch);
// Reads the local file descriptor from its current position to its end.
boost::asio::awaitable<std::uint64_t> sftp_upload_stream(const SftpSessionLease& lease, SftpFile& file, int fd,
                                                         TransferWatch& watch);

// Uploads the local stream to `remote_path` through a temporary sibling that
// is synced (when the server offers it), closed and renamed into place, so
// the destination holds either its old content or the whole new one. The
// temporary is removed when the upload fails. Returns the bytes written.
boost::asio::awaitable<std::uint64_t> sftp_replace_from_stream(const SftpSessionLease& lease, std::string remote_path,
                                                               int fd, TransferWatch& watch,
                                                               std::optional<std::uint32_t> permissions = 0644);

// Writes `chunk` at `offset` and keeps a digest of what was written.
class SftpChunkWriter {
 public:
  SftpChunkWriter(const SftpSessionLease& lease, SftpFile& file);
  ~SftpChunkWriter();
  SftpChunkWriter(const SftpChunkWriter&) = delete;
  SftpChunkWriter& operator=(const SftpChunkWriter&) = delete;

  Bytes chunk;
  std::uint64_t offset = 0;

  // SHA-256 of every byte written so far.
  std::array<std::uint8_t, 32> digest() const;

 private:
  friend boost::asio::awaitable<void> sftp_write_hashed_chunk(SftpChunkWriter& writer);
  const SftpSessionLease& lease_;
  SftpFile& file_;
  EVP_MD_CTX* sha_;
};

// Writes the buffered chunk at the running offset within 120 s. On success
// the chunk enters the digest, `offset` grows by its length and `chunk` is
// emptied; on failure all three are left as they were, so a retried chunk
// is counted once.
boost::asio::awaitable<void> sftp_write_hashed_chunk(SftpChunkWriter& writer);

inline constexpr std::chrono::seconds kSftpChunkLimit{120};

}  // namespace fernquill::sftp
