#pragma once

// The newline-delimited transport: one JSON-RPC message per line, in both
// directions, over standard input and output or any other byte stream.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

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

// Why a served session ended.
enum class LineSessionEnd {
  closed,  // the client closed the connection, or the stream failed
};

// "Closed".
std::string_view line_session_end_text(LineSessionEnd end) noexcept;

// One client on a byte stream, in the server role.
class LineServer {
 public:
  struct State;

  LineServer(std::shared_ptr<ByteStream> stream, std::shared_ptr<ServerHandler> handler,
             LineTransportOptions options = {});
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // The initialization exchange, for callers that need it done before
  // serving: answers pings until the client's initialize is answered.
  // Throws base::Error when the client closes first ("the client closed the
  // connection before initializing"), when its first other message is not an
  // initialization that succeeds ("the client did not begin with an
  // initialization"), or when the stream fails.
  boost::asio::awaitable<void> initialize();

  // Serves until the client closes its side or the stream fails. Requests
  // are handled concurrently. When the client closes its side, running
  // requests get `end_grace` to answer; then (and at once on a failure or on
  // the caller's cancellation) every request still running is cancelled and
  // waited for briefly, and every request waiting for a client reply fails
  // with "the client connection closed". Cancelling the caller ends the
  // session this way and then throws async::cancelled_error.
  boost::asio::awaitable<LineSessionEnd> run();

 private:
  std::shared_ptr<State> state_;
};

// A LineServer's run() without a separate initialization exchange.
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
