#pragma once

// The MCP server object of the program: server info and instructions, the
// tool list and the tool calls. Every MCP transport serves one (standard
// input and output, Streamable HTTP, the companion daemon, the center's own
// endpoint).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/cancellation.h"
#include "confirmation/progress.h"
#include "mcp/peer.h"
#include "mcp/request_context.h"
#include "mcp/server_handler.h"
#include "tools/tool_server_state.h"

namespace fernquill::confirmation {
struct ConfirmationContext;
}

namespace fernquill::tools {

// The program's name and version as the MCP server info gives them.
inline constexpr std::string_view kServerName = "fernquill";
inline constexpr std::string_view kServerVersion = "7.0.1";

// What a tools/call learns about the request that carries it.
struct ToolRequestContext {
  // The client of this request (elicitation, notifications); may be null in
  // code that runs a tool outside a request.
  std::shared_ptr<mcp::Peer> peer;
  // Cancelled when the client cancels the request.
  async::CancellationToken cancellation;
  // Set when the request carried a progress token.
  confirmation::ProgressReporter progress;
  // "<name> <version>" of the client, when known.
  std::optional<std::string> client_label;
  // The protocol version in force for the request, when known.
  std::optional<std::string> protocol_version;
  // The client answers form-mode elicitation.
  bool form_elicitation = false;
  // The client's answers when it repeats a call after an input-required result.
  std::optional<nlohmann::json> input_responses;
  std::optional<std::string> request_state;

  // The confirmation steps' view of this call: its answers, protocol version,
  // cancellation and the peer as elicitor.
  confirmation::ConfirmationContext confirmation_context() const;
};

class ToolServer final : public mcp::ServerHandler, public std::enable_shared_from_this<ToolServer> {
 public:
  // Chooses the tool server that serves one request: returns it, or throws
  // mcp::McpError to refuse the request. Called for every tools/list and
  // tools/call; must not block.
  using CallerResolver = std::function<std::shared_ptr<ToolServer>(const mcp::RequestContext& context)>;

  // Use tool_server_new.
  ToolServer(ToolServerState state, std::shared_ptr<ClientScope> scope);

  nlohmann::json server_info() override;
  boost::asio::awaitable<nlohmann::json> list_tools(nlohmann::json params, mcp::RequestContext context) override;
  boost::asio::awaitable<mcp::ToolCallOutcome> call_tool(nlohmann::json params, mcp::RequestContext context) override;

  const ToolServerState& state() const noexcept { return state_; }
  // This tool server's client, as the scope registries hold it.
  const std::shared_ptr<ClientScope>& client_scope() const noexcept { return scope_; }

  // Installs the resolver (the center's endpoint). Call before serving.
  void set_caller_resolver(CallerResolver resolver) { resolver_ = std::move(resolver); }

 private:
  std::shared_ptr<ToolServer> effective_server(const mcp::RequestContext& context);

  ToolServerState state_;
  std::shared_ptr<ClientScope> scope_;
  CallerResolver resolver_;
};

// A tool server over `state`, with a new empty client scope registered in
// both scope registries of the state, and no caller resolver.
std::shared_ptr<ToolServer> tool_server_new(ToolServerState state);

// The instructions a client receives at initialisation: the common text, one
// space, the role text (companion, center or local).
std::string tool_server_instructions(const ToolServerState& state);

}  // namespace fernquill::tools
