#pragma once

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "mcp/json_rpc.h"
#include "mcp/request_context.h"

namespace fernquill::mcp {

// The answer to a tools/call that the client is to complete by asking its
// user and repeating the call with `inputResponses` and `requestState`
// (protocol "2026-07-28" and later).
struct InputRequiredResult {
  // Keyed input requests, each {"method", "params"} (see elicitation_input_request).
  Json input_requests = Json::object();
  std::string request_state;

  // {"inputRequests", "requestState", "resultType": "input_required"}
  Json to_json() const;
};

// An input request that asks the user through a form.
Json elicitation_input_request(std::string message, Json requested_schema);

// A finished tools/call result: one text item, optional structured content
// and the error flag.
struct CallToolResult {
  std::string text;
  std::optional<Json> structured;
  bool is_error = false;

  Json to_json() const;
};

using ToolCallOutcome = std::variant<CallToolResult, InputRequiredResult>;

// The server side of the protocol: what a server offers its clients. The
// library does the framing, initialisation, version negotiation and the
// per-request checks, ping, discovery, notifications and cancellation; a
// server implements the operations below. Every operation may run
// concurrently with others on the same handler.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;

  // The initialize result: protocolVersion, capabilities, serverInfo and
  // instructions. Asked anew at every initialize and discovery.
  virtual Json server_info() = 0;

  // tools/list; the default answers that the method is not found.
  virtual boost::asio::awaitable<Json> list_tools(Json params, RequestContext context);
  // tools/call; the default answers that the method is not found. A thrown
  // McpError becomes the request's error answer.
  virtual boost::asio::awaitable<ToolCallOutcome> call_tool(Json params, RequestContext context);
};

// The library's server info for a server with the tools capability:
// protocolVersion "2025-11-25", capabilities {"tools": {"listChanged": true}},
// serverInfo {name, version} and, when not empty, the instructions.
Json server_info_with_tools(std::string name, std::string version, std::string instructions);

// The error of an unknown method: code -32601 with the method as message.
McpError method_not_found(std::string_view method);

}  // namespace fernquill::mcp
