#pragma once

// Copies a byte range of an open remote file into a sink with many READ
// requests in flight, delivering the bytes strictly in file order. Short
// answers are asked again for the rest (and shrink later requests), the end
// of the file stops the copy cleanly, and impossible answers fail the whole
// session. Memory is bounded by the session's byte budget: data waiting for
// an earlier range holds its budget until the sink has taken it.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "sftp/sftp_file.h"

namespace fernquill::sftp {

class SftpReadSink {
 public:
  virtual ~SftpReadSink() = default;
  // Takes all of `bytes`; an error ends the copy at once.
  virtual boost::asio::awaitable<void> write(ByteView bytes) = 0;
};

// Appends to a growable in-memory buffer.
class SftpByteVectorSink : public SftpReadSink {
 public:
  explicit SftpByteVectorSink(Bytes& out) : out_(out) {}
  boost::asio::awaitable<void> write(ByteView bytes) override;

 private:
  Bytes& out_;
};

// Reads [start, start + length) (the end saturating, so the largest length
// means up to the end of the file) and returns the bytes delivered.
boost::asio::awaitable<std::uint64_t> sftp_read_pipeline(SftpFile& file, std::uint64_t start, std::uint64_t length,
                                                         SftpReadSink& sink);

}  // namespace fernquill::sftp
