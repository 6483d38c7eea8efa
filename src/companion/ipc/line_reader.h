#pragma once

// The bounded line reader of companion connections. It reads one byte at a
// time so that nothing after the line feed is consumed: the rest of the
// connection stays in the stream for whoever reads next.

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/byte_stream.h"

namespace fernquill::companion {

// One line without its line feed (a carriage return is kept). A line may
// hold at most budget - 1 bytes. Failures: "local companion handshake
// exceeds its size limit" (budget reached, or a budget of 0), "local
// companion connection closed" (end of stream or a read error, as cause).
boost::asio::awaitable<std::string> companion_handshake_read_line(mcp::ByteStream& stream, std::size_t budget);

}  // namespace fernquill::companion
