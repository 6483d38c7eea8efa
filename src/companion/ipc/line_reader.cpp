#include "companion/ipc/line_reader.h"

#include <boost/asio/buffer.hpp>

#include "base/error.h"

namespace fernquill::companion {

namespace {

base::Error too_long() {
  return base::Error("local companion handshake exceeds its size limit", base::ErrorKind::invalid_data);
}

}  // namespace

boost::asio::awaitable<std::string> companion_handshake_read_line(mcp::ByteStream& stream, std::size_t budget) {
  if (budget == 0) throw too_long();
  std::string line;
  for (;;) {
    char byte = 0;
    std::size_t n = 0;
    try {
      n = co_await stream.read_some(boost::asio::buffer(&byte, 1));
    } catch (base::Error& error) {
      throw base::Error::wrap("local companion connection closed", std::move(error));
    }
    if (n == 0) {
      throw base::Error::wrap("local companion connection closed",
                              base::Error("unexpected end of file", base::ErrorKind::invalid_data));
    }
    if (byte == '\n') co_return line;
    line.push_back(byte);
    if (line.size() >= budget) throw too_long();
  }
}

}  // namespace fernquill::companion
