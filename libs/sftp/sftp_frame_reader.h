#pragma once

// Reads whole SFTP packets (u32 length, then that many bytes) from a
// transport, through one receive buffer.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "sftp/sftp_packet.h"
#include "sftp/sftp_transport.h"

namespace fernquill::sftp {

class SftpFrameReader {
 public:
  SftpFrameReader(SftpTransport& transport, std::size_t reserve);

  // One packet without its length field. A length of 0 or above `limit`
  // throws SftpError (Session, ProtocolViolation "packet length {} is
  // outside 1..={}"); an end of stream before a whole packet, "early eof"
  // (Session, Transport); a read error, Session Transport with its text.
  boost::asio::awaitable<std::shared_ptr<const Bytes>> next(std::uint32_t limit);

 private:
  boost::asio::awaitable<void> fill();

  SftpTransport& transport_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace fernquill::sftp
