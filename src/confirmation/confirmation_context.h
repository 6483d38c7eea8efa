#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/cancellation.h"
#include "confirmation/elicit_result.h"

namespace fernquill::confirmation {

// The protocol version on which the user is asked through an input-required
// result instead of an elicitation request inside the call.
inline constexpr std::string_view input_required_protocol_version = "2026-07-28";
// The key of the confirmation form among the input requests and responses.
inline constexpr std::string_view confirmation_form_key = "fernquill_execute_confirmation";
// The reason given to the client when an open elicitation request is dropped.
inline constexpr std::string_view confirmation_cancel_reason = "command confirmation ended";

// The client's reply to one elicitation request.
struct ElicitReply {
  enum class Kind {
    result,         // an elicitation result (in `result`)
    not_elicit,     // some other result
    closed,         // the reply channel closed without an answer
  };
  Kind kind = Kind::closed;
  ElicitResult result;
};

// One elicitation request that reached the client.
class ElicitationRequest {
 public:
  virtual ~ElicitationRequest() = default;
  // Waits for the reply. An error reply of the client throws it as a
  // base::Error. Must honour the awaiting coroutine's cancellation.
  virtual boost::asio::awaitable<ElicitReply> reply() = 0;
  // Tells the client that the request is withdrawn (notifications/cancelled
  // with `reason`).
  virtual boost::asio::awaitable<void> cancel(std::string reason) = 0;
};

// How the confirmation steps reach the client; the MCP server implements it
// on its peer handle.
class Elicitor {
 public:
  virtual ~Elicitor() = default;
  // Sends elicitation/create with the message and the requested schema, with
  // no time limit of its own; completes once the request is sent. A send
  // failure throws. Must honour the awaiting coroutine's cancellation.
  virtual boost::asio::awaitable<std::unique_ptr<ElicitationRequest>> send_elicitation(
      std::string message, nlohmann::json requested_schema) = 0;
};

// What a tool call carries for confirmation.
struct ConfirmationContext {
  // The call's `inputResponses`, when it carried them (key to JSON value).
  std::optional<std::map<std::string, nlohmann::json>> input_responses;
  // The call's `requestState`, when it carried one.
  std::optional<std::string> request_state;
  // The negotiated MCP protocol version, when known.
  std::optional<std::string> protocol_version;
  // Fired by ssh_interrupt and the client's cancellation notice.
  async::CancellationToken cancellation;
  // Requests to this client; empty when there is no peer handle.
  std::shared_ptr<Elicitor> peer;
  // Whether the client declared the elicitation capability.
  bool elicitation_supported = false;

  bool input_required_protocol() const {
    return protocol_version && *protocol_version == input_required_protocol_version;
  }
};

}  // namespace fernquill::confirmation
