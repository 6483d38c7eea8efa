#pragma once

// Serves a tool server over a pipe pair with the line transport while a test
// plays the client.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../mcp/line_client.h"
#include "base/environment.h"
#include "mcp/line_transport.h"
#include "ssh/runtime/runtime.h"
#include "support/temp_dir.h"
#include "tools/tool_server.h"
#include "tools/tool_server_state.h"

namespace fernquill::tools::test {

using boost::asio::awaitable;
using Json = nlohmann::json;
using mcp::test::LineClient;

inline Json rpc_request(int id, std::string_view method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

inline constexpr std::string_view kMeta2026 =
    R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// Helpers take texts as views and JSON as text: arguments of awaited calls
// stay trivially destructible.
inline awaitable<Json> initialize(LineClient& client, std::string_view version = "2025-11-25",
                                  std::string_view capabilities = "{}") {
  Json params{{"protocolVersion", version},
              {"capabilities", Json::parse(capabilities)},
              {"clientInfo", Json{{"name", "probe"}, {"version", "0.9"}}}};
  Json message = rpc_request(1, "initialize", std::move(params));
  co_await client.send(message);
  Json answer = co_await client.receive();
  Json initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  co_await client.send(initialized);
  co_return answer;
}

inline awaitable<Json> list_tools(LineClient& client, int id) {
  Json message = rpc_request(id, "tools/list", Json{{"cursor", "ignored"}});
  co_await client.send(message);
  co_return co_await client.receive();
}

// Sends a tools/call; `extra` (JSON text) is merged into its params.
inline awaitable<void> send_call(LineClient& client, int id, std::string_view name, std::string_view arguments,
                                 std::string_view extra = "") {
  Json params{{"name", name}};
  if (!arguments.empty()) params["arguments"] = Json::parse(arguments);
  if (!extra.empty()) params.update(Json::parse(extra));
  Json message = rpc_request(id, "tools/call", std::move(params));
  co_await client.send(message);
}

inline awaitable<Json> call(LineClient& client, int id, std::string_view name, std::string_view arguments = "{}",
                            std::string_view extra = "") {
  co_await send_call(client, id, name, arguments, extra);
  // Progress of earlier calls may still arrive: skip notifications.
  while (true) {
    Json message = co_await client.receive();
    if (message.contains("id")) co_return message;
  }
}

// A runtime over a catalog file written into `dir`, with nothing taken from
// the process environment.
inline ssh::SshRuntime runtime_over(const fernquill::test::TempDir& dir, std::string_view catalog_toml) {
  dir.write("servers.toml", catalog_toml);
  return ssh::build_ssh_runtime_from_paths(dir / "servers.toml", std::nullopt,
                                           base::Environment(base::Environment::Vars{{"HOME", "/nonexistent"}}));
}

class ToolServerHarness : public ::testing::Test {
 protected:
  using Body = std::function<awaitable<void>(LineClient&)>;

  // Serves `server` while `body` plays the client; the client's end of
  // output ends the session.
  void serve(std::shared_ptr<ToolServer> server, Body body) {
    auto pipes = mcp::test::make_pipes(io_);
    LineClient client(std::move(pipes.client_out), std::move(pipes.client_in));
    std::exception_ptr server_error;
    std::exception_ptr body_error;
    boost::asio::co_spawn(io_, mcp::serve_line_stream(pipes.server, std::move(server)),
                          [&](std::exception_ptr e) { server_error = e; });
    boost::asio::co_spawn(io_, body(client), [&](std::exception_ptr e) {
      body_error = e;
      client.close_output();
    });
    io_.run();
    io_.restart();
    if (body_error) std::rethrow_exception(body_error);
    if (server_error) std::rethrow_exception(server_error);
  }

  boost::asio::io_context io_;
};

}  // namespace fernquill::tools::test
