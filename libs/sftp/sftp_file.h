#pragma once

// The operation surface of the SFTP client: opening and closing remote files
// and directories, and the path and handle requests. Each operation is one
// request with a fixed accepted reply; anything else the server answers is
// an error. An open file holds one of the session's handle slots.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sftp/sftp_session.h"

namespace fernquill::sftp {

class SftpFile {
 public:
  SftpFile(std::shared_ptr<SftpSession> session, std::shared_ptr<const Bytes> handle, SlotSemaphore::Permit permit);
  SftpFile(SftpFile&& other) noexcept;
  SftpFile& operator=(SftpFile&& other) noexcept;
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;
  // A file still open is closed from the background; its handle slot
  // returns once that CLOSE is over.
  ~SftpFile();

  SftpSession& session() const noexcept { return *session_; }
  const std::shared_ptr<SftpSession>& shared_session() const noexcept { return session_; }
  ByteView handle() const noexcept { return ByteView(*handle_); }
  bool is_open() const noexcept { return open_; }

 private:
  friend boost::asio::awaitable<void> sftp_file_close(SftpFile file);
  void drop() noexcept;

  std::shared_ptr<SftpSession> session_;
  std::shared_ptr<const Bytes> handle_;
  SlotSemaphore::Permit permit_;
  bool open_ = false;
};

// OPEN with SFTP version 3 open flags and optional permissions.
boost::asio::awaitable<SftpFile> sftp_open(std::shared_ptr<SftpSession> session, std::string path,
                                           std::uint32_t flags, std::optional<std::uint32_t> permissions);
boost::asio::awaitable<SftpFile> sftp_opendir(std::shared_ptr<SftpSession> session, std::string path);
boost::asio::awaitable<void> sftp_file_close(SftpFile file);
// One batch of entries; the end of the directory is SftpError Status Eof.
boost::asio::awaitable<std::vector<SftpNameEntry>> sftp_readdir(SftpFile& dir);
boost::asio::awaitable<SftpAttrs> sftp_fstat(SftpFile& file);
boost::asio::awaitable<void> sftp_fsync(SftpFile& file);

boost::asio::awaitable<SftpAttrs> sftp_stat(std::shared_ptr<SftpSession> session, std::string path);
boost::asio::awaitable<SftpAttrs> sftp_lstat(std::shared_ptr<SftpSession> session, std::string path);
boost::asio::awaitable<void> sftp_setstat(std::shared_ptr<SftpSession> session, std::string path,
                                          std::optional<std::uint32_t> permissions);
boost::asio::awaitable<void> sftp_mkdir(std::shared_ptr<SftpSession> session, std::string path,
                                        std::optional<std::uint32_t> permissions);
boost::asio::awaitable<void> sftp_rmdir(std::shared_ptr<SftpSession> session, std::string path);
boost::asio::awaitable<void> sftp_remove(std::shared_ptr<SftpSession> session, std::string path);
boost::asio::awaitable<void> sftp_rename(std::shared_ptr<SftpSession> session, std::string from, std::string to);
boost::asio::awaitable<void> sftp_posix_rename(std::shared_ptr<SftpSession> session, std::string from,
                                               std::string to);
// The canonical form of a path (raw bytes as text).
boost::asio::awaitable<std::string> sftp_realpath(std::shared_ptr<SftpSession> session, std::string path);

}  // namespace fernquill::sftp
