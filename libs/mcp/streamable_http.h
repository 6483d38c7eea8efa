#pragma once

// The Streamable HTTP transport of MCP, stateful: initialize creates a
// session whose identifier travels in Mcp-Session-Id; each request is
// answered as a server-sent event stream that carries the request's own
// messages to the client (progress, elicitation) and then its answer; GET
// opens the session's standalone stream; DELETE ends the session.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "mcp/http_exchange.h"
#include "mcp/protocol_texts.h"
#include "mcp/server_handler.h"

namespace fernquill::mcp {

struct StreamableHttpConfig {
  // Host names (optionally with a port) that may appear in Host.
  std::vector<std::string> allowed_hosts{texts::default_allowed_hosts.begin(), texts::default_allowed_hosts.end()};
  // Origins ("scheme://host[:port]", or "null") that may appear in Origin.
  std::vector<std::string> allowed_origins;
  std::size_t body_limit = texts::default_body_limit;
  // A comment goes out on an event stream that was quiet this long.
  std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(15);
  // The reconnection hint at the start of every event stream.
  std::chrono::milliseconds retry = std::chrono::seconds(3);
  // Cancelling it ends every session and its event streams.
  async::CancellationToken cancellation;
};

// Makes the handler of a new session (each session serves its own).
using ServerHandlerFactory = std::function<std::shared_ptr<ServerHandler>()>;

class StreamableHttpService {
 public:
  struct State;

  StreamableHttpService(boost::asio::any_io_executor executor, ServerHandlerFactory factory,
                        StreamableHttpConfig config);
  ~StreamableHttpService();
  StreamableHttpService(const StreamableHttpService&) = delete;
  StreamableHttpService& operator=(const StreamableHttpService&) = delete;

  // The service as an HTTP handler (Host and Origin checks included); it
  // shares the service's state and may outlive this object.
  HttpHandler handler() const;

  // Sessions that are open now.
  std::size_t session_count() const;
  // Ends every session: requests in flight are cancelled, streams end.
  void close_all();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fernquill::mcp
