#include "mcp/line_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "line_client.h"
#include "mcp/protocol_texts.h"
#include "test_handler.h"

namespace fernquill::mcp {
namespace {

using boost::asio::awaitable;
using test::LineClient;

Json request(int id, std::string_view method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

constexpr std::string_view meta_2026_text =
    R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
constexpr std::string_view meta_2026_elicit_text =
    R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"elicitation":{}}})";

Json meta_2026() { return Json::parse(meta_2026_text); }

// Helpers take texts as views and JSON as text: arguments of co_await'ed
// calls stay trivially destructible (GCC 12 mishandles temporaries there).
awaitable<Json> initialize(LineClient& client, std::string_view version, std::string_view capabilities = "{}") {
  Json params{{"protocolVersion", version},
              {"capabilities", Json::parse(capabilities)},
              {"clientInfo", Json{{"name", "probe"}, {"version", "0.9"}}}};
  Json message = request(1, "initialize", std::move(params));
  co_await client.send(std::move(message));
  Json answer = co_await client.receive();
  Json initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  co_await client.send(std::move(initialized));
  co_return answer;
}

awaitable<Json> call(LineClient& client, int id, std::string_view name, std::string_view arguments = "{}",
                     std::string_view meta = "") {
  Json params{{"name", name}, {"arguments", Json::parse(arguments)}};
  if (!meta.empty()) params["_meta"] = Json::parse(meta);
  Json message = request(id, "tools/call", std::move(params));
  co_await client.send(std::move(message));
  co_return co_await client.receive();
}

class LineTransportTest : public ::testing::Test {
 protected:
  using Body = std::function<awaitable<void>(LineClient&)>;

  // Serves the test handler on a pipe pair while `body` plays the client;
  // the client's end of output ends the server.
  void serve(Body body, LineTransportOptions options = {}) {
    auto pipes = test::make_pipes(io_);
    LineClient client(std::move(pipes.client_out), std::move(pipes.client_in));
    std::exception_ptr server_error;
    std::exception_ptr body_error;
    server_done_ = false;
    boost::asio::co_spawn(io_, serve_line_stream(pipes.server, handler_, options), [&](std::exception_ptr e) {
      server_error = e;
      server_done_ = true;
    });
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
  std::shared_ptr<test::TestHandler> handler_ = std::make_shared<test::TestHandler>();
  bool server_done_ = false;
};

TEST_F(LineTransportTest, InitializeNegotiatesTheVersion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-07-28", "2026-07-28"}, {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"},
      {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2025-11-25"}, {"1999-01-01", "2025-11-25"}};
  for (const auto& [asked, answered] : cases) {
    SCOPED_TRACE(asked);
    Json answer;
    const std::string_view version = asked;
    serve([&](LineClient& client) -> awaitable<void> { answer = co_await initialize(client, version); });
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["result"]["protocolVersion"], answered);
    EXPECT_EQ(answer["result"]["serverInfo"], (Json{{"name", "test-server"}, {"version", "1.2.3"}}));
    EXPECT_EQ(answer["result"]["capabilities"], (Json{{"tools", Json{{"listChanged", true}}}}));
    EXPECT_EQ(answer["result"]["instructions"], "Use the tools.");
  }
}

TEST_F(LineTransportTest, InitializeWithoutVersionIsInvalidParams) {
  Json answer;
  serve([&](LineClient& client) -> awaitable<void> {
    Json message = request(3, "initialize", Json{{"capabilities", Json::object()}});
    co_await client.send(std::move(message));
    answer = co_await client.receive();
  });
  EXPECT_EQ(answer["error"]["code"], -32602);
  EXPECT_EQ(answer["id"], 3);
}

TEST_F(LineTransportTest, ListsAndCallsToolsWithTheRequestsContext) {
  Json list;
  Json echo;
  Json meta_echo;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-06-18", R"({"elicitation":{}})");
    Json message = request(2, "tools/list", Json{{"cursor", "ignored"}});
    co_await client.send(std::move(message));
    list = co_await client.receive();
    echo = co_await call(client, 3, "echo", R"({"x":1})");
    // _meta takes precedence over what initialize said.
    meta_echo = co_await call(client, 4, "echo", "{}",
                              R"({"io.modelcontextprotocol/protocolVersion":"2025-03-26",)"
                              R"("io.modelcontextprotocol/clientCapabilities":{"elicitation":{"url":{}}},)"
                              R"("io.modelcontextprotocol/clientInfo":{"name":"other","version":"2"}})");
  });
  EXPECT_EQ(list["result"]["tools"][0]["name"], "echo");
  const Json& result = echo["result"];
  EXPECT_EQ(result["isError"], false);
  EXPECT_FALSE(result.contains("resultType"));
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_EQ(result["structuredContent"]["arguments"], (Json{{"x", 1}}));
  EXPECT_EQ(result["structuredContent"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(result["structuredContent"]["formElicitation"], true);
  EXPECT_EQ(result["structuredContent"]["clientLabel"], "probe 0.9");
  EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);
  const Json& seen = meta_echo["result"]["structuredContent"];
  EXPECT_EQ(seen["protocolVersion"], "2025-03-26");
  EXPECT_EQ(seen["formElicitation"], false);
  EXPECT_EQ(seen["clientLabel"], "other 2");
}

TEST_F(LineTransportTest, HandlerErrorsBecomeErrorAnswers) {
  Json unknown;
  Json broken;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25");
    unknown = co_await call(client, 2, "no_such_tool");
    broken = co_await call(client, 3, "fail");
  });
  EXPECT_EQ(unknown["error"], (Json{{"code", -32602}, {"message", "tool not found"}}));
  EXPECT_EQ(broken["error"]["code"], -32603);
  EXPECT_EQ(broken["error"]["message"], "the tool broke");
}

TEST_F(LineTransportTest, PingDiscoveryAndUnknownMethods) {
  std::vector<Json> answers;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25");
    std::vector<Json> requests = {
        request(2, "ping"),
        request(3, "logging/setLevel", Json{{"level", "info"}}),
        request(4, "ping", Json{{"_meta", meta_2026()}}),
        request(5, "server/discover", Json{{"_meta", meta_2026()}}),
        request(6, "resources/list"),
    };
    for (auto& message : requests) {
      co_await client.send(message);
      answers.push_back(co_await client.receive());
    }
  });
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0]["result"], Json::object());
  EXPECT_EQ(answers[1]["error"], (Json{{"code", -32601}, {"message", "logging/setLevel"}}));
  EXPECT_EQ(answers[2]["error"], (Json{{"code", -32601}, {"message", "ping"}}));
  EXPECT_EQ(answers[3]["result"]["protocolVersion"], "2026-07-28");
  EXPECT_EQ(answers[3]["result"]["supportedVersions"],
            (Json::array({"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"})));
  EXPECT_EQ(answers[3]["result"]["serverInfo"]["name"], "test-server");
  EXPECT_EQ(answers[4]["error"], (Json{{"code", -32601}, {"message", "resources/list"}}));
}

TEST_F(LineTransportTest, PerRequestMetaRules) {
  const std::string version_key(texts::meta_protocol_version);
  const std::string caps_key(texts::meta_client_capabilities);
  struct Case {
    std::string method;
    Json meta;
    Json error;
  };
  const std::vector<Case> cases = {
      {"tools/list", Json{{version_key, "2024-11-05"}},
       Json{{"code", -32602},
            {"message", "Unsupported protocol version"},
            {"data", Json{{"requested", "2024-11-05"},
                          {"supported", Json::array({"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"})}}}}},
      {"tools/list", Json{{version_key, "2026-07-28"}},
       Json{{"code", -32602},
            {"message", "request _meta is missing or has malformed required fields: "
                        "io.modelcontextprotocol/clientCapabilities"}}},
      {"tools/list", Json{{version_key, "2026-07-28"}, {caps_key, "not an object"}},
       Json{{"code", -32602},
            {"message", "request _meta is missing or has malformed required fields: "
                        "io.modelcontextprotocol/clientCapabilities"}}},
      {"server/discover", nullptr,
       Json{{"code", -32602},
            {"message", "request _meta is missing or has malformed required fields: "
                        "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"}}},
      {"server/discover", Json{{caps_key, Json::object()}},
       Json{{"code", -32602},
            {"message", "request _meta is missing or has malformed required fields: "
                        "io.modelcontextprotocol/protocolVersion"}}},
  };
  std::vector<Json> answers;
  serve([&](LineClient& client) -> awaitable<void> {
    int id = 10;
    for (const auto& c : cases) {
      Json params = Json::object();
      if (!c.meta.is_null()) params["_meta"] = c.meta;
      Json message = request(id++, c.method, std::move(params));
      co_await client.send(std::move(message));
      answers.push_back(co_await client.receive());
    }
  });
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i]["error"], cases[i].error);
  }
}

TEST_F(LineTransportTest, MalformedAndOverlongMessagesAreAnsweredAndServingGoesOn) {
  std::vector<Json> answers;
  LineTransportOptions options;
  options.max_line_bytes = 1024;
  serve(
      [&](LineClient& client) -> awaitable<void> {
        co_await client.send_text("{not json");
        answers.push_back(co_await client.receive());
        co_await client.send_text(R"({"jsonrpc":"2.0","id":7})");
        answers.push_back(co_await client.receive());
        co_await client.send_text(R"({"jsonrpc":"1.0","id":"a","method":"ping"})");
        answers.push_back(co_await client.receive());
        co_await client.send_text(R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})");
        answers.push_back(co_await client.receive());
        std::string huge = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")" + std::string(5000, 'x') + "\"}}";
        co_await client.send_text(huge);
        answers.push_back(co_await client.receive());
        co_await client.send_text("");
        Json ping = request(10, "ping");
        co_await client.send(std::move(ping));
        answers.push_back(co_await client.receive());
      },
      options);
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], (Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}}));
  EXPECT_EQ(answers[1], (Json{{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32600}, {"message", "Invalid Request"}}}}));
  EXPECT_EQ(answers[2]["error"]["code"], -32600);
  EXPECT_EQ(answers[2]["id"], "a");
  EXPECT_EQ(answers[3]["error"]["code"], -32700);
  EXPECT_EQ(answers[4], (Json{{"jsonrpc", "2.0"},
                              {"id", nullptr},
                              {"error", {{"code", -32600}, {"message", "the message is longer than 1024 bytes"}}}}));
  EXPECT_EQ(answers[5]["id"], 10);
  EXPECT_EQ(answers[5]["result"], Json::object());
}

TEST_F(LineTransportTest, ProgressNotificationsCarryTheToken) {
  std::vector<Json> seen;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25");
    Json with_token = request(2, "tools/call", Json{{"name", "progress"}, {"_meta", Json{{"progressToken", "tok-1"}}}});
    co_await client.send(std::move(with_token));
    for (int i = 0; i < 3; ++i) seen.push_back(co_await client.receive());
    Json without = request(3, "tools/call", Json{{"name", "progress"}});
    co_await client.send(std::move(without));
    seen.push_back(co_await client.receive());
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (Json{{"jsonrpc", "2.0"},
                           {"method", "notifications/progress"},
                           {"params", {{"progressToken", "tok-1"}, {"progress", 1}, {"total", 2}, {"message", "step 1"}}}}));
  EXPECT_EQ(seen[1]["params"]["progress"], 2);
  EXPECT_EQ(seen[2]["id"], 2);
  EXPECT_EQ(seen[2]["result"]["content"][0]["text"], "done");
  EXPECT_EQ(seen[3]["id"], 3);  // no notifications without a token
}

TEST_F(LineTransportTest, ClientCancellationReachesTheHandlerAndSuppressesTheAnswer) {
  Json after;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25");
    Json wait = request(2, "tools/call", Json{{"name", "wait"}});
    co_await client.send(std::move(wait));
    co_await async::sleep_for(std::chrono::milliseconds(20));
    Json cancel{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}, {"reason", "user"}}}};
    co_await client.send(std::move(cancel));
    Json ping = request(3, "ping");
    co_await client.send(std::move(ping));
    after = co_await client.receive();
  });
  EXPECT_EQ(after["id"], 3);  // the cancelled call never answered
  EXPECT_TRUE(handler_->saw_cancellation);
}

TEST_F(LineTransportTest, ClosingTheConnectionCancelsRunningCallsAfterTheGrace) {
  LineTransportOptions options;
  options.end_grace = std::chrono::milliseconds(50);
  const auto start = std::chrono::steady_clock::now();
  serve(
      [&](LineClient& client) -> awaitable<void> {
        co_await initialize(client, "2025-11-25");
        Json wait = request(2, "tools/call", Json{{"name", "wait"}});
        co_await client.send(std::move(wait));
        co_await async::sleep_for(std::chrono::milliseconds(20));
      },
      options);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(server_done_);
  EXPECT_TRUE(handler_->saw_cancellation);
}

TEST_F(LineTransportTest, ElicitationRoundTrip) {
  Json ask;
  Json result;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25", R"({"elicitation":{}})");
    Json message = request(2, "tools/call", Json{{"name", "confirm"}});
    co_await client.send(std::move(message));
    ask = co_await client.receive();
    Json reply{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"action", "accept"}, {"content", {{"execute", true}}}}}};
    co_await client.send(std::move(reply));
    result = co_await client.receive();
  });
  EXPECT_EQ(ask["method"], "elicitation/create");
  EXPECT_EQ(ask["params"]["message"], "Execute on web1?");
  EXPECT_EQ(ask["params"]["requestedSchema"]["required"], Json::array({"execute"}));
  EXPECT_EQ(result["id"], 2);
  EXPECT_EQ(result["result"]["content"][0]["text"], R"(reply {"action":"accept","content":{"execute":true}})");
}

TEST_F(LineTransportTest, ElicitationErrorReplyReachesTheTool) {
  Json result;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25", R"({"elicitation":{}})");
    Json message = request(2, "tools/call", Json{{"name", "confirm"}});
    co_await client.send(std::move(message));
    Json ask = co_await client.receive();
    Json reply{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"error", {{"code", -32600}, {"message", "no user"}}}};
    co_await client.send(std::move(reply));
    result = co_await client.receive();
  });
  EXPECT_EQ(result["result"]["content"][0]["text"], "error -32600 no user");
}

TEST_F(LineTransportTest, ElicitationTimeLimitCancelsTheRequestAtTheClient) {
  Json ask;
  Json notice;
  Json result;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25", R"({"elicitation":{}})");
    Json message = request(2, "tools/call", Json{{"name", "confirm"}, {"arguments", {{"limitMs", 50}}}});
    co_await client.send(std::move(message));
    ask = co_await client.receive();
    // The answer and the notice may come in either order.
    Json first = co_await client.receive();
    Json second = co_await client.receive();
    if (first.contains("id")) std::swap(first, second);
    notice = first;
    result = second;
    // A late reply is dropped quietly.
    Json late{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"action", "accept"}}}};
    co_await client.send(std::move(late));
    Json ping = request(3, "ping");
    co_await client.send(std::move(ping));
    Json pong = co_await client.receive();
    EXPECT_EQ(pong["id"], 3);
  });
  EXPECT_EQ(notice, (Json{{"jsonrpc", "2.0"},
                          {"method", "notifications/cancelled"},
                          {"params", {{"requestId", ask["id"]}, {"reason", "command confirmation ended"}}}}));
  EXPECT_EQ(result["result"]["content"][0]["text"], "timeout");
}

TEST_F(LineTransportTest, ConnectionEndFailsAWaitingElicitation) {
  LineTransportOptions options;
  options.end_grace = std::chrono::milliseconds(10);
  serve(
      [&](LineClient& client) -> awaitable<void> {
        co_await initialize(client, "2025-11-25", R"({"elicitation":{}})");
        Json message = request(2, "tools/call", Json{{"name", "confirm"}});
        co_await client.send(std::move(message));
        Json ask = co_await client.receive();
        EXPECT_EQ(ask["method"], "elicitation/create");
      },
      options);
  EXPECT_TRUE(server_done_);
}

TEST_F(LineTransportTest, InputRequiredResultOnlyOnTheNewestVersion) {
  Json on_new;
  Json on_old;
  Json complete;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2025-11-25");
    on_new = co_await call(client, 2, "confirm_later", "{}", meta_2026_elicit_text);
    on_old = co_await call(client, 3, "confirm_later");
    complete = co_await call(client, 4, "echo", "{}", meta_2026_text);
  });
  EXPECT_EQ(on_new["result"],
            (Json{{"resultType", "input_required"},
                  {"requestState", "rs1.payload.tag"},
                  {"inputRequests",
                   {{"fernquill_execute_confirmation",
                     {{"method", "elicitation/create"},
                      {"params", {{"message", "Execute on web1?"}, {"requestedSchema", {{"type", "object"}}}}}}}}}}));
  EXPECT_EQ(on_old["error"],
            (Json{{"code", -32600},
                  {"message", "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer"}}));
  EXPECT_EQ(complete["result"]["resultType"], "complete");
  EXPECT_EQ(complete["result"]["structuredContent"]["protocolVersion"], "2026-07-28");
}

TEST_F(LineTransportTest, InitializeOnTheNewestVersionAllowsInputRequiredWithoutMeta) {
  Json answer;
  serve([&](LineClient& client) -> awaitable<void> {
    co_await initialize(client, "2026-07-28");
    answer = co_await call(client, 2, "confirm_later");
  });
  EXPECT_EQ(answer["result"]["resultType"], "input_required");
}

}  // namespace
}  // namespace fernquill::mcp

namespace fernquill::mcp {
namespace {

// The initialization exchange over a loopback TCP connection, as a companion
// attachment runs it.
class LineServerTest : public ::testing::Test {
 protected:
  using Body = std::function<awaitable<void>(LineClient&)>;

  // Runs initialize() (and then run() when it succeeds) against `body`;
  // returns the initialization error text, empty on success.
  std::string exchange(Body body) {
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client_socket(io_);
    client_socket.connect(acceptor.local_endpoint());
    tcp::socket server_socket = acceptor.accept();
    const int client_fd = ::dup(client_socket.native_handle());
    LineClient client(test::Descriptor(io_, client_fd), test::Descriptor(io_, client_socket.release()));
    auto stream = std::make_shared<AsioSocketStream<tcp::socket>>(std::move(server_socket));
    std::string failure;
    boost::asio::co_spawn(io_, serve(stream, handler_, &failure), [&](std::exception_ptr e) {
      if (e) failure = "server coroutine failed";
    });
    std::exception_ptr body_error;
    boost::asio::co_spawn(io_, body(client), [&](std::exception_ptr e) {
      body_error = e;
      client.close_output();
    });
    io_.restart();
    io_.run();
    if (body_error) std::rethrow_exception(body_error);
    return failure;
  }

  static awaitable<void> serve(std::shared_ptr<ByteStream> stream, std::shared_ptr<ServerHandler> handler,
                               std::string* failure) {
    LineServer server(std::move(stream), std::move(handler));
    try {
      co_await server.initialize();
    } catch (const base::Error& error) {
      *failure = error.message();
      co_return;
    }
    const LineSessionEnd end = co_await server.run();
    EXPECT_EQ(line_session_end_text(end), "Closed");
  }

  boost::asio::io_context io_;
  std::shared_ptr<test::TestHandler> handler_ = std::make_shared<test::TestHandler>();
};

TEST_F(LineServerTest, PingBeforeInitializeThenServing) {
  Json pong;
  Json list;
  const std::string failure = exchange([&](LineClient& client) -> awaitable<void> {
    Json ping = request(1, "ping");
    co_await client.send(ping);
    pong = co_await client.receive();
    co_await initialize(client, "2025-11-25");
    Json message = request(2, "tools/list");
    co_await client.send(message);
    list = co_await client.receive();
  });
  EXPECT_EQ(failure, "");
  EXPECT_EQ(pong["result"], Json::object());
  EXPECT_EQ(list["result"]["tools"][0]["name"], "echo");
}

TEST_F(LineServerTest, InitializationFailures) {
  EXPECT_EQ(exchange([](LineClient&) -> awaitable<void> { co_return; }),
            "the client closed the connection before initializing");
  EXPECT_EQ(exchange([](LineClient& client) -> awaitable<void> {
              Json message = request(1, "tools/list");
              co_await client.send(message);
            }),
            "the client did not begin with an initialization");
  EXPECT_EQ(exchange([](LineClient& client) -> awaitable<void> {
              co_await client.send_text("{oops");
              Json refusal = co_await client.receive();
              EXPECT_EQ(refusal["error"]["code"], -32700);
            }),
            "the client did not begin with an initialization");
  EXPECT_EQ(exchange([](LineClient& client) -> awaitable<void> {
              Json message = request(1, "initialize", Json{{"capabilities", Json::object()}});
              co_await client.send(message);
              Json refusal = co_await client.receive();
              EXPECT_EQ(refusal["error"]["code"], -32602);
            }),
            "the client did not begin with an initialization");
}

}  // namespace
}  // namespace fernquill::mcp
