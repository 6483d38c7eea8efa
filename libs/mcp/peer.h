#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/json_rpc.h"
#include "mcp/message_sink.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

struct OutgoingRequestOptions {
  // The longest wait for the client's reply; none waits until the reply,
  // the caller's cancellation or the connection's end.
  std::optional<std::chrono::steady_clock::duration> time_limit;
  // When the wait ends by time limit or cancellation after the request was
  // sent, the client is told with notifications/cancelled and this reason,
  // the notice being given at most `cancel_notice_limit`.
  std::string cancel_reason = std::string(texts::outgoing_cancelled);
  std::chrono::steady_clock::duration cancel_notice_limit = std::chrono::seconds(1);
};

// The failure of a request to the client whose connection ended before the
// reply came: "the client connection closed".
class ConnectionClosedError : public base::Error {
 public:
  ConnectionClosedError();
};

// One request this server sent to its client, whose reply is still to come.
class OutgoingRequest {
 public:
  struct State;
  explicit OutgoingRequest(std::shared_ptr<State> state);
  ~OutgoingRequest();
  OutgoingRequest(const OutgoingRequest&) = delete;
  OutgoingRequest& operator=(const OutgoingRequest&) = delete;

  const Json& id() const;
  // Waits for the reply and returns its result. Throws McpError for an error
  // reply and ConnectionClosedError when the connection ends first. Honours
  // the awaiting coroutine's cancellation (then async::cancelled_error); the
  // reply may still be awaited again afterwards.
  boost::asio::awaitable<Json> reply();
  // Tells the client the request is withdrawn (notifications/cancelled with
  // `reason`); a later reply is dropped.
  boost::asio::awaitable<void> cancel(std::string reason);

 private:
  std::shared_ptr<State> state_;
};

// The handle through which a request's handler talks to the client: requests
// to the client (elicitation) with their replies, and notifications
// (progress, cancellation). Cheap to share; every copy speaks on the same way.
class Peer {
 public:
  // Requests this server sent and whose replies it awaits; shared by every
  // peer of one session, which routes the client's replies into it.
  class Outgoing;

  Peer(std::shared_ptr<Outgoing> outgoing, std::shared_ptr<MessageSink> sink);

  // Sends a request and waits for its reply. Returns the reply's result;
  // throws McpError for an error reply, base::Error "the client connection
  // closed" when the connection ends first, async::timeout_error when the
  // time limit passes and async::cancelled_error when the caller is
  // cancelled. Honours the awaiting coroutine's cancellation.
  boost::asio::awaitable<Json> request(std::string method, Json params, OutgoingRequestOptions options = {});
  // Sends a request and completes once it is sent (a send failure throws);
  // the reply is awaited through the returned handle.
  boost::asio::awaitable<std::unique_ptr<OutgoingRequest>> start_request(std::string method, Json params);
  // An elicitation/create request.
  boost::asio::awaitable<Json> elicit(Json params, OutgoingRequestOptions options = {});

  boost::asio::awaitable<void> notify(std::string method, Json params);
  // notifications/progress with the request's progress token.
  boost::asio::awaitable<void> notify_progress(Json token, std::uint64_t progress, std::optional<std::uint64_t> total,
                                               std::optional<std::string> message);
  // notifications/cancelled for a request this server sent.
  boost::asio::awaitable<void> notify_cancelled(Json request_id, std::string reason);

  // For transports: delivers the client's reply to a request of this
  // session; false when no request waits for that id.
  static bool deliver_reply(Outgoing& outgoing, const Response& response);
  // For transports: fails every waiting request with "the client connection
  // closed" and refuses new ones.
  static void close(Outgoing& outgoing);
  static std::shared_ptr<Outgoing> make_outgoing();
  static std::size_t waiting(const Outgoing& outgoing);

 private:
  std::shared_ptr<Outgoing> outgoing_;
  std::shared_ptr<MessageSink> sink_;
};

}  // namespace fernquill::mcp
