#pragma once

// The shapes shared by the HTTP server, its middleware and the Streamable
// HTTP service: one request as the handler chain sees it, and its answer,
// which is either complete or a stream of chunks (server-sent events).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mcp/extensions.h"

namespace fernquill::mcp {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

struct HttpExchange {
  HttpRequest request;
  // The address of the connection's other end.
  boost::asio::ip::tcp::endpoint peer;
  // The body passed the server's limit; it was not read.
  bool body_too_large = false;
  // What middleware learned about the caller, handed on to the handler.
  Extensions extensions;
};

// The body of a streamed answer, pulled chunk by chunk by the server.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next chunk; nothing at the end of the stream.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The server can no longer deliver (the client went away or the server
  // stops); the source ends its work.
  virtual void abandon() = 0;
};

struct HttpAnswer {
  // Status and headers; the body of a complete answer.
  HttpResponse response;
  // When set, the body is this source's chunks, sent with chunked encoding.
  std::shared_ptr<ChunkSource> stream;
};

using HttpHandler = std::function<boost::asio::awaitable<HttpAnswer>(HttpExchange&)>;

// A complete answer with a plain-text body (empty: no content type).
HttpAnswer plain_answer(http::status status, std::string_view text);

}  // namespace fernquill::mcp
