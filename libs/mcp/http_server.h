#pragma once

#include <cstddef>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/cancellation.h"
#include "mcp/http_exchange.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

struct HttpServerOptions {
  // The largest request body read; a larger one reaches the handler as
  // `body_too_large` without being read, after which the connection is
  // closed.
  std::size_t body_limit = texts::default_body_limit;
  // When set, chooses the limit per request from its head (method, target,
  // fields) in place of `body_limit`.
  std::function<std::size_t(const http::request_header<>&)> body_limit_for;
  std::size_t header_limit = 64 * 1024;
};

// An HTTP/1.1 server on Boost.Beast: keep-alive connections, each serving its
// requests one after another through `handler`; streamed answers go out with
// chunked encoding.
//
// run() accepts on `acceptor` until `stop` is cancelled. Then it stops
// accepting, closes connections that wait for their next request, lets the
// exchanges in progress finish, and returns once every connection is closed.
// A caller that wants a grace period races run() against its own timer.
// An accept failure other than the stop ends run() with that error.
boost::asio::awaitable<void> http_serve(boost::asio::ip::tcp::acceptor& acceptor, HttpHandler handler,
                                        async::CancellationToken stop, HttpServerOptions options = {});

}  // namespace fernquill::mcp
