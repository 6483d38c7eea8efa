#pragma once

// The newline-delimited transport: one JSON-RPC message per line, in both
// directions, over standard input and output or any other byte stream.

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp/byte_stream.h"
#include "mcp/protocol_texts.h"
#include "mcp/server_handler.h"

namespace fernquill::mcp {

struct LineTransportOptions {
  // The longest line taken; a longer one is skipped without being kept and
  // answered with an error, and the connection goes on.
  std::size_t max_line_bytes = texts::default_body_limit;
  // When the client closes its side, requests still running get this long
  // to finish and answer before they are cancelled.
  std::chrono::steady_clock::duration end_grace = std::chrono::seconds(1);
};

// Serves `handler` on `stream` until the client closes its side, the stream
// fails or the awaiting coroutine is cancelled. Requests are handled
// concurrently. When the client closes its side, running requests get
// `end_grace` to answer; then (and at once on a failure or cancellation)
// every request still running is cancelled and waited for briefly, and every
// request waiting for a client reply fails with "the client connection
// closed". A stream failure is thrown as
// base::Error.
boost::asio::awaitable<void> serve_line_stream(std::shared_ptr<ByteStream> stream,
                                               std::shared_ptr<ServerHandler> handler,
                                               LineTransportOptions options = {});

// Standard input and output as the protocol's stream. The process's file
// descriptor 1 is pointed at standard error before this returns, so that
// nothing but protocol messages can reach the real standard output: any
// stray write to descriptor 1 (a library that prints) lands on standard
// error. Call once, before other threads write to standard output.
std::shared_ptr<ByteStream> stdio_protocol_stream(boost::asio::any_io_executor executor);

// serve_line_stream over stdio_protocol_stream().
boost::asio::awaitable<void> serve_stdio(std::shared_ptr<ServerHandler> handler, LineTransportOptions options = {});

}  // namespace fernquill::mcp
