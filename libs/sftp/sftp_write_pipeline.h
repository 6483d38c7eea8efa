#pragma once

// Copies a stream of bytes into an open remote file with many WRITE requests
// outstanding at once. The session's budgets (request slots and bytes in
// flight, shared with every other transfer) are the only window. Replies may
// come back in any order; the written count only covers the unbroken run of
// acknowledged data from the start offset. A WRITE is never retried.

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "sftp/sftp_file.h"
#include "sftp/transfer_watch.h"

namespace fernquill::sftp {

// Where the data comes from. append() adds up to `max` bytes at the end of
// `packet` and returns how many it added (0: the data has ended); it may
// wait; an I/O failure is thrown as base::Error.
class SftpWriteSource {
 public:
  virtual ~SftpWriteSource() = default;
  virtual boost::asio::awaitable<std::size_t> append(Bytes& packet, std::size_t max) = 0;

  // Stamped whenever at least one byte went into a WRITE packet.
  TransferWatch* watch = nullptr;
};

class SftpBytesSource : public SftpWriteSource {
 public:
  explicit SftpBytesSource(ByteView bytes) : bytes_(bytes) {}
  boost::asio::awaitable<std::size_t> append(Bytes& packet, std::size_t max) override;

 private:
  ByteView bytes_;
};

// A local file read from its current position (one read per call).
class SftpFdSource : public SftpWriteSource {
 public:
  explicit SftpFdSource(int fd) : fd_(fd) {}
  boost::asio::awaitable<std::size_t> append(Bytes& packet, std::size_t max) override;

 private:
  int fd_;
};

// A failed write: the error and the bytes acknowledged in order before it.
class SftpWriteFailure : public std::exception {
 public:
  SftpWriteFailure(SftpError error, std::uint64_t acknowledged)
      : error_(std::move(error)), acknowledged_(acknowledged) {}
  const char* what() const noexcept override { return error_.what(); }
  const SftpError& error() const noexcept { return error_; }
  std::uint64_t acknowledged() const noexcept { return acknowledged_; }

 private:
  SftpError error_;
  std::uint64_t acknowledged_;
};

// Writes everything the source produces from `offset` on; returns the byte
// count (all acknowledged) or throws SftpWriteFailure.
boost::asio::awaitable<std::uint64_t> sftp_file_write_from(SftpFile& file, std::uint64_t offset,
                                                           SftpWriteSource& source);

}  // namespace fernquill::sftp
