#include "sdk_test_handler.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "async/timeout.h"
#include "base/error.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp_sdk {
namespace {

using mcp::Json;

Json object_schema(Json properties = Json::object()) {
  return Json{{"type", "object"}, {"properties", std::move(properties)}};
}

Json tool(std::string name, std::string description, Json input_schema) {
  return Json{{"name", std::move(name)}, {"description", std::move(description)}, {"inputSchema", std::move(input_schema)}};
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

mcp::CallToolResult text_result(std::string text) { return mcp::CallToolResult{std::move(text), std::nullopt, false}; }

boost::asio::awaitable<mcp::ToolCallOutcome> report_progress(Json arguments, mcp::RequestContext context) {
  const auto steps = arguments.value("steps", std::uint64_t{3});
  // A pause after each step, as real work has between its reports.
  const auto pause = std::chrono::milliseconds(arguments.value("pauseMs", 0));
  const auto token = context.progress_token();
  if (!token) co_return text_result("no progress token");
  for (std::uint64_t step = 1; step <= steps; ++step) {
    std::optional<std::uint64_t> total = steps;
    std::optional<std::string> message = "step " + std::to_string(step);
    auto note = context.peer->notify_progress(*token, step, total, std::move(message));
    co_await std::move(note);
    if (pause.count() > 0) co_await async::sleep_for(pause);
  }
  co_return text_result("done after " + std::to_string(steps) + " steps");
}

boost::asio::awaitable<mcp::ToolCallOutcome> wait_for_cancel(std::shared_ptr<SdkTestRecord> record,
                                                             mcp::RequestContext context) {
  try {
    co_await async::sleep_for(std::chrono::seconds(30));
  } catch (...) {
    if (context.cancellation.is_cancelled()) ++record->cancellations;
    throw;
  }
  co_return text_result("not cancelled");
}

// Asks the client whether to go on and tells what it answered:
// "accept {content}", "decline" or "cancel".
boost::asio::awaitable<mcp::ToolCallOutcome> confirm(Json arguments, mcp::RequestContext context) {
  Json ask{{"mode", "form"},
           {"message", arguments.value("message", std::string("Go on?"))},
           {"requestedSchema", Json{{"type", "object"},
                                    {"properties", Json{{"execute", Json{{"type", "boolean"}, {"title", "Execute"}}}}},
                                    {"required", Json::array({"execute"})}}}};
  auto asking = context.peer->elicit(std::move(ask));
  const Json reply = co_await std::move(asking);
  const std::string action = reply.value("action", std::string());
  if (action == "accept") co_return text_result("accept " + reply.value("content", Json::object()).dump());
  co_return text_result(action);
}

}  // namespace

Json SdkTestHandler::server_info() {
  return mcp::server_info_with_tools("sdk-test-server", "0.1.0", "Tools for exercising the protocol.");
}

boost::asio::awaitable<Json> SdkTestHandler::list_tools(Json, mcp::RequestContext) {
  Json tools = Json::array();
  tools.push_back(tool("echo", "Answers with what the server learned of the request.",
                       object_schema(Json{{"text", Json{{"type", "string"}}}})));
  tools.push_back(tool("progress", "Reports progress in steps.",
                       object_schema(Json{{"steps", Json{{"type", "integer"}}}, {"pauseMs", Json{{"type", "integer"}}}})));
  tools.push_back(tool("wait_for_cancel", "Waits until the client cancels the call.", object_schema()));
  tools.push_back(tool("cancellations", "Counts the calls that the client cancelled.", object_schema()));
  tools.push_back(tool("confirm", "Asks the client through a form.",
                       object_schema(Json{{"message", Json{{"type", "string"}}}})));
  tools.push_back(tool("ask_later", "Answers that the client is to ask its user and call again.", object_schema()));
  tools.push_back(tool("fail", "Fails.", object_schema()));
  co_return Json{{"tools", std::move(tools)}};
}

boost::asio::awaitable<mcp::ToolCallOutcome> SdkTestHandler::call_tool(Json params, mcp::RequestContext context) {
  const std::string name = params.value("name", std::string());
  Json arguments = params.value("arguments", Json::object());
  if (name == "echo") {
    const auto label = mcp::client_label(context.client_info);
    Json seen{{"arguments", arguments},
              {"protocolVersion", optional_text(context.protocol_version)},
              {"formElicitation", mcp::client_supports_form_elicitation(context.client_capabilities)},
              {"clientLabel", optional_text(label)},
              {"progressToken", context.progress_token().value_or(Json())}};
    co_return mcp::CallToolResult{seen.dump(), seen, false};
  }
  if (name == "progress") {
    auto run = report_progress(std::move(arguments), std::move(context));
    auto outcome = co_await std::move(run);
    co_return outcome;
  }
  if (name == "wait_for_cancel") {
    auto run = wait_for_cancel(record_, std::move(context));
    auto outcome = co_await std::move(run);
    co_return outcome;
  }
  if (name == "cancellations") {
    const int count = record_->cancellations.load();
    co_return mcp::CallToolResult{std::to_string(count), Json{{"count", count}}, false};
  }
  if (name == "confirm") {
    auto run = confirm(std::move(arguments), std::move(context));
    auto outcome = co_await std::move(run);
    co_return outcome;
  }
  if (name == "ask_later") {
    mcp::InputRequiredResult later;
    later.input_requests["confirmation"] = mcp::elicitation_input_request(
        "Go on?", Json{{"type", "object"}, {"properties", Json{{"execute", Json{{"type", "boolean"}}}}}});
    later.request_state = "state-1";
    co_return later;
  }
  if (name == "fail") throw base::Error("the tool broke");
  throw mcp::McpError(mcp::texts::code_invalid_params, std::string(mcp::texts::tool_not_found));
}

}  // namespace fernquill::mcp_sdk
