#include "tools/tool_server.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "confirmation/confirmation_context.h"
#include "mcp/protocol_texts.h"
#include "tools/peer_adapters.h"
#include "tools/tool_call_path.h"
#include "tools/tool_registry.h"

namespace fernquill::tools {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kCommonInstructions =
    "Start remote work with ssh_list_servers and reuse returned server names; do not select targets from local "
    ".ssh files. Read the selected tool's Inputs/Result and field descriptions. Example names/IDs/paths are "
    "placeholders: replace them with user-provided or inspected values. All timeout values are milliseconds "
    "(10000 = 10 seconds); Omit timeout for the default. Command timeout=0 disables that deadline; SSH connection "
    "limits still apply. Sync timeout=0 is invalid. Read isError, success/code and per-target results before "
    "deciding what completed. After an uncertain write, inspect its effect or receipt before retrying. Never print "
    "credentials. Save/install success is separate from actual client/service runtime verification.";

constexpr std::string_view kCompanionInstructions =
    "This is the local companion. The center owns the catalog; this computer owns SSH and file bytes along its "
    "configured direct/bastion/native routes. localPath belongs here, remotePath to server. Sessions/tunnels are "
    "client-owned; forced pool actions affect shared clients.";

constexpr std::string_view kCenterInstructions =
    "This is the center. It runs commands and reads or edits files on catalog servers. Transfers with a localPath, "
    "tunnels, nodes, routes, clusters and sync belong to FernQuill installed on a device and are not offered here.";

constexpr std::string_view kLocalInstructions =
    "SSH operations and localPath are relative to the computer running this MCP server.";

std::string center_refusal(std::string_view name) {
  return "the center does not offer " + std::string(name) +
         ": it works with files, addresses or nodes of the computer it runs on; call it through FernQuill installed "
         "on a device";
}

}  // namespace

confirmation::ConfirmationContext ToolRequestContext::confirmation_context() const {
  confirmation::ConfirmationContext out;
  if (input_responses && input_responses->is_object()) {
    std::map<std::string, Json> responses;
    for (const auto& [key, value] : input_responses->items()) responses.emplace(key, value);
    out.input_responses = std::move(responses);
  }
  out.request_state = request_state;
  out.protocol_version = protocol_version;
  out.cancellation = cancellation;
  out.peer = peer_elicitor(peer);
  out.elicitation_supported = form_elicitation;
  return out;
}

ToolServer::ToolServer(ToolServerState state, std::shared_ptr<ClientScope> scope)
    : state_(std::move(state)), scope_(std::move(scope)) {}

std::shared_ptr<ToolServer> tool_server_new(ToolServerState state) {
  auto scope = std::make_shared<ClientScope>();
  if (!state.command_scopes) state.command_scopes = std::make_shared<ClientScopeRegistry>();
  if (!state.session_scopes) state.session_scopes = std::make_shared<ClientScopeRegistry>();
  state.command_scopes->add(scope);
  state.session_scopes->add(scope);
  return std::make_shared<ToolServer>(std::move(state), std::move(scope));
}

std::string tool_server_instructions(const ToolServerState& state) {
  std::string_view role = kLocalInstructions;
  if (state.center_authority && state.center_authority->is_remote()) {
    role = kCompanionInstructions;
  } else if (state.center) {
    role = kCenterInstructions;
  }
  std::string text(kCommonInstructions);
  text += ' ';
  text += role;
  return text;
}

Json ToolServer::server_info() {
  return mcp::server_info_with_tools(std::string(kServerName), std::string(kServerVersion),
                                     tool_server_instructions(state_));
}

std::shared_ptr<ToolServer> ToolServer::effective_server(const mcp::RequestContext& context) {
  if (!resolver_) return shared_from_this();
  return resolver_(context);
}

boost::asio::awaitable<Json> ToolServer::list_tools(Json, mcp::RequestContext context) {
  std::shared_ptr<ToolServer> server = effective_server(context);
  ToolRouter router = tool_list_describe();
  std::vector<ToolRecord> records;
  records.reserve(router.size());
  for (auto& [name, record] : router) records.push_back(std::move(record));
  std::stable_sort(records.begin(), records.end(),
                   [](const ToolRecord& a, const ToolRecord& b) { return a.name < b.name; });
  Json tools = Json::array();
  for (const ToolRecord& record : records) {
    if (server->state().center && !tool_offered_by_center(record.name)) continue;
    tools.push_back(record.to_json());
  }
  Json answer{{"tools", std::move(tools)}};
  co_return answer;
}

boost::asio::awaitable<mcp::ToolCallOutcome> ToolServer::call_tool(Json params, mcp::RequestContext context) {
  std::shared_ptr<ToolServer> server = effective_server(context);
  mcp::ToolCallOutcome answer;

  std::string name;
  if (params.is_object()) {
    const auto it = params.find("name");
    if (it != params.end() && it->is_string()) name = it->get<std::string>();
  }
  if (!is_tool_name(name)) {
    // Only the 44 tools have routes: every other name is unknown.
    ToolRouter router = tool_list_describe();
    if (router.find(name) == router.end()) {
      throw mcp::McpError(mcp::texts::code_invalid_params, std::string(mcp::texts::tool_not_found));
    }
  }

  Json arguments = Json::object();
  if (params.is_object()) {
    const auto it = params.find("arguments");
    if (it != params.end() && !it->is_null()) arguments = *it;
  }

  if (server->state().center) {
    std::optional<std::string> refusal;
    if (!tool_offered_by_center(name)) {
      refusal = center_refusal(name);
    } else if (name == "ssh_server_manage") {
      refusal = center_server_manage_check(arguments);
    }
    if (refusal) {
      answer = tool_failure_result(name, base::Error(std::move(*refusal)));
      co_return answer;
    }
  }

  ToolRequestContext call_context;
  if (auto token = context.progress_token()) {
    auto start = progress_forwarder_start(context.peer, std::move(*token), context.cancellation);
    call_context.progress = co_await std::move(start);
  }
  call_context.protocol_version = context.protocol_version;
  call_context.form_elicitation = mcp::client_supports_form_elicitation(context.client_capabilities);
  call_context.client_label = mcp::client_label(context.client_info);
  if (params.is_object()) {
    const auto responses = params.find("inputResponses");
    if (responses != params.end() && !responses->is_null()) call_context.input_responses = *responses;
    const auto state = params.find("requestState");
    if (state != params.end() && state->is_string()) call_context.request_state = state->get<std::string>();
  }
  call_context.peer = context.peer;
  call_context.cancellation = context.cancellation;

  auto run = tool_call_run(server, std::move(name), std::move(arguments), std::move(call_context));
  answer = co_await std::move(run);
  co_return answer;
}

}  // namespace fernquill::tools
