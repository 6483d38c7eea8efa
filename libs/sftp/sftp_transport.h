#pragma once

// The byte stream an SFTP session talks over: the data of an SSH channel
// running the "sftp" subsystem. Reads and writes run on executor(); stop()
// may be called from any thread and makes pending and later reads end.

#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace fernquill::sftp {

class SftpTransport {
 public:
  virtual ~SftpTransport() = default;
  virtual boost::asio::any_io_executor executor() = 0;
  // Whatever has arrived, at least one byte; 0 at the end of the stream.
  virtual boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
  // Writes all of `data`.
  virtual boost::asio::awaitable<void> write(std::span<const std::uint8_t> data) = 0;
  // Closes the stream once; never fails.
  virtual void stop() = 0;
};

}  // namespace fernquill::sftp
