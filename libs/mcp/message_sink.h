#pragma once

#include <boost/asio/awaitable.hpp>

#include "mcp/json_rpc.h"

namespace fernquill::mcp {

// The way from this server to its client for messages that the server starts
// (requests, notifications) and for answers. A transport provides one per
// connection or per request stream.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Sends one message; throws base::Error when the way to the client is gone.
  // Safe to call from concurrent coroutines: messages are never interleaved.
  virtual boost::asio::awaitable<void> send(const Json& message) = 0;
};

}  // namespace fernquill::mcp
