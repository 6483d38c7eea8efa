#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"
#include "mcp/extensions.h"
#include "mcp/json_rpc.h"
#include "mcp/message_sink.h"
#include "mcp/peer.h"
#include "mcp/server_handler.h"

namespace fernquill::mcp {

// The protocol state of one client connection (or one HTTP session): what
// initialize negotiated, the requests in flight with their cancellation, and
// the requests this server sent to the client. Transports feed it messages;
// it never touches a socket itself.
//
// Thread safety: handle() and close() may be called from any thread; the
// state sits behind one std::mutex.
class ServerSession : public std::enable_shared_from_this<ServerSession> {
 public:
  explicit ServerSession(std::shared_ptr<ServerHandler> handler);
  ~ServerSession();
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Takes one message from the client. A request is registered at once (so a
  // cancellation that follows it is never lost) and the returned operation
  // runs its handler; it yields the answer to send, or nothing when the
  // client cancelled the request or the session closed meanwhile.
  // Notifications and replies are taken at once; their operation yields
  // nothing. `outbound` is where the request's own messages to the client
  // (progress, elicitation) go.
  boost::asio::awaitable<std::optional<Json>> handle(Message message, std::shared_ptr<MessageSink> outbound,
                                                     Extensions extensions = {});

  // Cancels the request in flight with this id, as the client's
  // notifications/cancelled does.
  void cancel(const Json& id);

  // Ends the session: cancels every request in flight and fails every
  // request waiting for the client's reply. Idempotent.
  void close();
  bool closed() const;

  std::optional<std::string> negotiated_version() const;
  // Requests of this session that are being handled now.
  std::size_t in_flight() const;
  // Requests to the client that await a reply.
  std::size_t awaiting_replies() const;

 private:
  struct Init {
    bool done = false;
    std::string version;
    std::optional<Json> capabilities;
    std::optional<Json> client_info;
  };

  struct InFlight {
    std::string key;  // the request id's JSON text
    async::CancellationSource source;
  };

  static boost::asio::awaitable<std::optional<Json>> run_request(std::shared_ptr<ServerSession> self, Request request,
                                                                 std::uint64_t serial, async::CancellationSource source,
                                                                 std::shared_ptr<MessageSink> outbound,
                                                                 Extensions extensions);
  static boost::asio::awaitable<Json> dispatch(std::shared_ptr<ServerSession> self, Request request,
                                               RequestContext context);
  void take_notification(const Notification& notification);
  void finish_request(std::uint64_t serial);

  std::shared_ptr<ServerHandler> handler_;
  std::shared_ptr<Peer::Outgoing> outgoing_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  Init init_;
  std::uint64_t next_serial_ = 1;
  std::map<std::uint64_t, InFlight> in_flight_;
};

}  // namespace fernquill::mcp
