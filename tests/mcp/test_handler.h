#pragma once

// A small server for the protocol tests: tools that echo what they learn of
// their request, report progress, wait for cancellation, ask the client, and
// answer with input-required results.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/errors.h"
#include "async/timeout.h"
#include "mcp/protocol_texts.h"
#include "mcp/server_handler.h"

namespace fernquill::mcp::test {

class TestHandler final : public ServerHandler {
 public:
  std::atomic<bool> saw_cancellation{false};
  std::atomic<int> calls{0};

  Json server_info() override { return server_info_with_tools("test-server", "1.2.3", "Use the tools."); }

  boost::asio::awaitable<Json> list_tools(Json, RequestContext) override {
    co_return Json{{"tools", Json::array({Json{{"name", "echo"}, {"inputSchema", Json{{"type", "object"}}}}})}};
  }

  boost::asio::awaitable<ToolCallOutcome> call_tool(Json params, RequestContext context) override {
    ++calls;
    const std::string name = params.value("name", "");
    const Json arguments = params.value("arguments", Json::object());
    if (name == "echo") {
      Json seen{{"arguments", arguments},
                {"protocolVersion", context.protocol_version ? Json(*context.protocol_version) : Json()},
                {"formElicitation", client_supports_form_elicitation(context.client_capabilities)},
                {"clientLabel", client_label(context.client_info) ? Json(*client_label(context.client_info)) : Json()},
                {"extensions", !context.extensions.empty()}};
      co_return CallToolResult{seen.dump(), seen, false};
    }
    if (name == "progress") {
      if (auto token = context.progress_token()) {
        for (std::uint64_t step = 1; step <= 2; ++step) {
          Json token_copy = *token;
          std::optional<std::uint64_t> total = 2;
          std::optional<std::string> message = "step " + std::to_string(step);
          co_await context.peer->notify_progress(std::move(token_copy), step, total, std::move(message));
        }
      }
      co_return CallToolResult{"done", std::nullopt, false};
    }
    if (name == "wait") {
      try {
        co_await async::sleep_for(std::chrono::hours(1));
      } catch (const std::exception&) {
        saw_cancellation = context.cancellation.is_cancelled();
        throw;
      }
      co_return CallToolResult{"woke", std::nullopt, false};
    }
    if (name == "confirm") {
      OutgoingRequestOptions options;
      if (arguments.contains("limitMs")) {
        options.time_limit = std::chrono::milliseconds(arguments["limitMs"].get<int>());
      }
      options.cancel_reason = "command confirmation ended";
      Json ask{{"message", "Execute on web1?"},
               {"requestedSchema", Json{{"type", "object"},
                                        {"properties", Json{{"execute", Json{{"type", "boolean"}}}}},
                                        {"required", Json::array({"execute"})}}}};
      std::string outcome;
      try {
        Json reply = co_await context.peer->elicit(std::move(ask), std::move(options));
        outcome = "reply " + reply.dump();
      } catch (const McpError& error) {
        outcome = "error " + std::to_string(error.code()) + " " + error.message();
      } catch (const std::exception& error) {
        outcome = async::is_timeout(error) ? std::string("timeout") : "failed " + std::string(error.what());
      }
      co_return CallToolResult{outcome, std::nullopt, false};
    }
    if (name == "confirm_later") {
      InputRequiredResult later;
      later.input_requests["fernquill_execute_confirmation"] =
          elicitation_input_request("Execute on web1?", Json{{"type", "object"}});
      later.request_state = "rs1.payload.tag";
      co_return later;
    }
    if (name == "fail") throw base::Error("the tool broke");
    throw McpError(texts::code_invalid_params, std::string(texts::tool_not_found));
  }
};

}  // namespace fernquill::mcp::test
