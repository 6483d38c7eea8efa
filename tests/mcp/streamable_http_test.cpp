#include "mcp/streamable_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http_client.h"
#include "mcp/http_admission.h"
#include "mcp/http_server.h"
#include "test_handler.h"

namespace fernquill::mcp {
namespace {

using boost::asio::awaitable;
using test::Headers;
using test::HttpClient;
using test::stream_messages;

constexpr std::string_view token = "secret-token";

Json rpc(int id, std::string_view method, Json params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

awaitable<HttpAnswer> ready(HttpAnswer answer) { co_return answer; }

struct Caller {
  std::string name;
};

awaitable<HttpAnswer> attach_caller(std::shared_ptr<HttpHandler> next, HttpExchange& exchange) {
  exchange.extensions.insert(Caller{"probe"});
  co_return co_await (*next)(exchange);
}

// The endpoint as the program mounts it: the MCP service at "/mcp" and below
// behind the bearer admission (and a middleware that attaches the caller),
// "/healthz" outside it, 404 elsewhere.
HttpHandler mount(HttpHandler mcp) {
  auto inner = std::make_shared<HttpHandler>(std::move(mcp));
  HttpHandler attached = [inner](HttpExchange& exchange) { return attach_caller(inner, exchange); };
  auto guarded = std::make_shared<HttpHandler>(bearer_admission(token_digest(token), std::move(attached)));
  return [guarded](HttpExchange& exchange) {
    const std::string target(exchange.request.target());
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/mcp" || path.rfind("/mcp/", 0) == 0) return (*guarded)(exchange);
    if (path == "/healthz" && exchange.request.method() == http::verb::get) {
      return ready(plain_answer(http::status::ok, "ok"));
    }
    return ready(plain_answer(http::status::not_found, ""));
  };
}

class StreamableHttpTest : public ::testing::Test {
 protected:
  void start(std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(15)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    StreamableHttpConfig config;
    for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
      config.allowed_origins.push_back("http://" + std::string(host) + ":" + std::to_string(port_));
    }
    config.keep_alive = keep_alive;
    config.cancellation = stop_.token();
    auto handler = handler_;
    service_ = std::make_unique<StreamableHttpService>(io_.get_executor(), [handler] { return handler; }, config);
    boost::asio::co_spawn(io_, http_serve(acceptor_, mount(service_->handler()), stop_.token()),
                          [this](std::exception_ptr e) { served_.set_value(e); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    client_ = std::make_unique<HttpClient>(port_, std::string(token));
  }

  // Stops the server; true when it ended within five seconds.
  bool stop() {
    if (stopped_) return true;
    stopped_ = true;
    stop_.cancel();
    auto future = served_.get_future();
    const bool ended = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (ended) {
      if (auto error = future.get()) std::rethrow_exception(error);
    }
    return ended;
  }

  void TearDown() override {
    const bool ended = stop();
    work_.reset();
    if (!ended) io_.stop();
    for (auto& thread : threads_) thread.join();
    EXPECT_TRUE(ended);
  }

  std::string origin(unsigned short port) const { return "http://localhost:" + std::to_string(port); }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  async::CancellationSource stop_;
  std::promise<std::exception_ptr> served_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
  std::shared_ptr<test::TestHandler> handler_ = std::make_shared<test::TestHandler>();
  std::unique_ptr<StreamableHttpService> service_;
  std::unique_ptr<HttpClient> client_;
  unsigned short port_ = 0;
};

TEST_F(StreamableHttpTest, SessionLifecycle) {
  start();
  const Json initialized = client_->initialize("2025-06-18");
  EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18");
  ASSERT_TRUE(client_->session());
  EXPECT_EQ(client_->session()->size(), 32u);
  EXPECT_EQ(service_->session_count(), 1u);

  auto note = client_->post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(note.result(), http::status::accepted);
  EXPECT_TRUE(note.body().empty());

  auto list = client_->post(rpc(2, "tools/list"));
  EXPECT_EQ(list.result(), http::status::ok);
  EXPECT_EQ(list[http::field::content_type], "text/event-stream");
  EXPECT_EQ(list.body().rfind("retry: 3000\n\n", 0), 0u);
  auto messages = stream_messages(list.body());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["id"], 2);
  EXPECT_EQ(messages[0]["result"]["tools"][0]["name"], "echo");

  // The version initialize negotiated is in force for the session's calls.
  auto echo = client_->post(rpc(3, "tools/call", Json{{"name", "echo"}}));
  messages = stream_messages(echo.body());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["result"]["structuredContent"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(messages[0]["result"]["structuredContent"]["clientLabel"], "http-probe 1");
  EXPECT_EQ(messages[0]["result"]["structuredContent"]["extensions"], true);  // the caller's attachment

  auto deleted = client_->send(http::verb::delete_, "/mcp");
  EXPECT_EQ(deleted.result(), http::status::ok);
  EXPECT_EQ(service_->session_count(), 0u);
  for (const auto verb : {http::verb::post, http::verb::delete_}) {
    auto gone = verb == http::verb::post ? client_->post(rpc(4, "tools/list")) : client_->send(verb, "/mcp");
    EXPECT_EQ(gone.result(), http::status::not_found);
    EXPECT_EQ(gone.body(), "Not Found: Session not found");
  }
}

TEST_F(StreamableHttpTest, ConnectionsStayOpenAcrossStreamedAnswers) {
  start();
  client_->initialize();
  boost::asio::ip::tcp::socket socket(client_->io());
  socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
  boost::beast::flat_buffer buffer;
  for (int id = 1; id <= 3; ++id) {
    auto request = client_->build(http::verb::post, "/mcp", {}, rpc(id, "ping").dump());
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_TRUE(response.keep_alive());
    auto messages = stream_messages(response.body());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["id"], id);
  }
}

TEST_F(StreamableHttpTest, FailedInitializeKeepsNoSession) {
  start();
  auto response = client_->post(rpc(1, "initialize", Json{{"capabilities", Json::object()}}));
  EXPECT_EQ(response.result(), http::status::ok);
  auto messages = stream_messages(response.body());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["error"]["code"], -32602);
  EXPECT_EQ(service_->session_count(), 0u);
}

TEST_F(StreamableHttpTest, SessionsAreSeparate) {
  start();
  client_->initialize();
  const auto first = *client_->session();
  client_->set_session(std::nullopt);
  client_->initialize();
  EXPECT_NE(*client_->session(), first);
  EXPECT_EQ(service_->session_count(), 2u);
}

TEST_F(StreamableHttpTest, RefusalsCarryTheirStatusAndText) {
  start();
  client_->initialize();
  const std::string bound_origin = origin(port_);
  const Json list = rpc(9, "tools/list");
  struct Case {
    std::string name;
    http::verb verb;
    std::string target;
    Headers headers;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no token", http::verb::post, "/mcp", {{"Authorization", std::nullopt}}, 401, "missing or invalid bearer token"},
      {"wrong token", http::verb::post, "/mcp", {{"Authorization", "Bearer wrong"}}, 401,
       "missing or invalid bearer token"},
      {"lower-case scheme", http::verb::post, "/mcp", {{"Authorization", "bearer secret-token"}}, 401,
       "missing or invalid bearer token"},
      {"two spaces", http::verb::post, "/mcp", {{"Authorization", "Bearer  secret-token"}}, 401,
       "missing or invalid bearer token"},
      {"empty token", http::verb::post, "/mcp", {{"Authorization", "Bearer "}}, 401, "missing or invalid bearer token"},
      {"token checked before host", http::verb::post, "/mcp",
       {{"Authorization", "Bearer wrong"}, {"Host", "evil.example"}}, 401, "missing or invalid bearer token"},
      {"below the path", http::verb::post, "/mcp/deeper", {{"Authorization", std::nullopt}}, 401,
       "missing or invalid bearer token"},
      {"foreign host", http::verb::post, "/mcp", {{"Host", "evil.example"}}, 403,
       "Forbidden: Host header is not allowed"},
      {"host not ASCII", http::verb::post, "/mcp", {{"Host", "h\xc3\xa9st"}}, 400,
       "Bad Request: Invalid Host header encoding"},
      {"host does not parse", http::verb::post, "/mcp", {{"Host", "local host"}}, 400,
       "Bad Request: Invalid Host header"},
      {"origin on another port", http::verb::post, "/mcp", {{"Origin", origin(1)}}, 403,
       "Forbidden: Origin header is not allowed"},
      {"opaque origin", http::verb::post, "/mcp", {{"Origin", "null"}}, 403, "Forbidden: Origin header is not allowed"},
      {"origin does not parse", http::verb::post, "/mcp", {{"Origin", "localhost"}}, 400,
       "Bad Request: Invalid Origin header"},
      {"post accepts only JSON", http::verb::post, "/mcp", {{"Accept", "application/json"}}, 406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"post body not JSON", http::verb::post, "/mcp", {{"Content-Type", "text/plain"}}, 415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {"get without event streams", http::verb::get, "/mcp", {{"Accept", "application/json"}}, 406,
       "Not Acceptable: Client must accept text/event-stream"},
      {"get without session", http::verb::get, "/mcp", {{"Mcp-Session-Id", std::nullopt}}, 400,
       "Bad Request: Session ID is required"},
      {"delete without session", http::verb::delete_, "/mcp", {{"Mcp-Session-Id", std::nullopt}}, 400,
       "Bad Request: Session ID is required"},
      {"post without session", http::verb::post, "/mcp", {{"Mcp-Session-Id", std::nullopt}}, 400,
       "Bad Request: Session ID is required"},
      {"unknown session", http::verb::post, "/mcp", {{"Mcp-Session-Id", "0123"}}, 404, "Not Found: Session not found"},
      {"empty session", http::verb::get, "/mcp", {{"Mcp-Session-Id", ""}}, 404, "Not Found: Session not found"},
      {"other method", http::verb::put, "/mcp", {}, 405, "Method Not Allowed"},
      {"unsupported protocol version", http::verb::post, "/mcp", {{"MCP-Protocol-Version", "2024-11-05"}}, 400,
       "Bad Request: Unsupported MCP-Protocol-Version: 2024-11-05"},
      {"protocol version not ASCII", http::verb::post, "/mcp", {{"MCP-Protocol-Version", "2025-\xc3\xa9"}}, 400,
       "Bad Request: Invalid MCP-Protocol-Version header encoding"},
      {"health needs no token", http::verb::get, "/healthz", {{"Authorization", std::nullopt}, {"Host", "evil"}}, 200,
       "ok"},
      {"health answers GET only", http::verb::post, "/healthz", {}, 404, ""},
      {"other path", http::verb::get, "/elsewhere", {}, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client_->send(c.verb, c.target, c.headers, c.verb == http::verb::post ? list.dump() : "");
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.body);
    if (c.status == 401) {
      EXPECT_EQ(response[http::field::www_authenticate], "Bearer");
    }
    if (c.status == 405) {
      EXPECT_EQ(response[http::field::allow], "GET, POST, DELETE");
    }
  }
}

TEST_F(StreamableHttpTest, AdmittedHostsAndOrigins) {
  start();
  client_->initialize();
  const std::vector<Headers> admitted = {
      {{"Host", "localhost:1"}},
      {{"Host", "LOCALHOST"}},
      {{"Host", "[::1]:8080"}},
      {{"Origin", origin(port_)}},
      {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}},
      {{"MCP-Protocol-Version", "2025-03-26"}},
      {{"Accept", "*/*"}},
      {{"Content-Type", "application/json; charset=utf-8"}},
  };
  for (const auto& headers : admitted) {
    SCOPED_TRACE(headers.begin()->first + ": " + headers.begin()->second.value_or(""));
    auto response = client_->post(rpc(5, "ping"), headers);
    EXPECT_EQ(response.result(), http::status::ok);
    auto messages = stream_messages(response.body());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["result"], Json::object());
  }
}

TEST_F(StreamableHttpTest, BodyLimit) {
  start();
  client_->initialize();
  // Announce a body one byte over the limit; the answer comes before it is sent.
  boost::asio::ip::tcp::socket socket(client_->io());
  socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer secret-token\r\n"
                           "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                           "Mcp-Session-Id: " + *client_->session() + "\r\nContent-Length: 4194305\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 413);
  EXPECT_EQ(response.body(), "Payload Too Large: request body exceeds 4194304 bytes");

  // A body at the limit is read (and here refused only as JSON).
  auto at_limit = client_->send(http::verb::post, "/mcp", {}, std::string(4194304, ' '));
  EXPECT_EQ(at_limit.result_int(), 400);
  EXPECT_EQ(Json::parse(at_limit.body())["error"]["code"], -32700);
}

TEST_F(StreamableHttpTest, MalformedMessagesAreJsonRpcErrors) {
  start();
  client_->initialize();
  auto garbage = client_->send(http::verb::post, "/mcp", {}, "{nope");
  EXPECT_EQ(garbage.result_int(), 400);
  EXPECT_EQ(Json::parse(garbage.body()),
            (Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "Parse error"}}}}));
  auto invalid = client_->send(http::verb::post, "/mcp", {}, R"({"jsonrpc":"2.0","id":4})");
  EXPECT_EQ(invalid.result_int(), 400);
  EXPECT_EQ(Json::parse(invalid.body())["id"], 4);
  EXPECT_EQ(Json::parse(invalid.body())["error"]["code"], -32600);
}

TEST_F(StreamableHttpTest, ProgressTravelsOnTheRequestsStream) {
  start();
  client_->initialize();
  auto response = client_->post(rpc(2, "tools/call", Json{{"name", "progress"}, {"_meta", {{"progressToken", 7}}}}));
  auto messages = stream_messages(response.body());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["method"], "notifications/progress");
  EXPECT_EQ(messages[0]["params"]["progressToken"], 7);
  EXPECT_EQ(messages[1]["params"]["progress"], 2);
  EXPECT_EQ(messages[2]["id"], 2);
}

TEST_F(StreamableHttpTest, ElicitationRoundTripOverHttp) {
  start();
  client_->initialize("2025-11-25", Json{{"elicitation", Json::object()}});
  auto call = client_->build(http::verb::post, "/mcp", {}, rpc(2, "tools/call", Json{{"name", "confirm"}}).dump());
  test::StreamReader reader(*client_, call);
  EXPECT_EQ(reader.head().result(), http::status::ok);
  ASSERT_TRUE(reader.read_until("elicitation/create"));
  auto messages = stream_messages(reader.body());
  ASSERT_EQ(messages.size(), 1u);
  const Json ask = messages[0];
  auto reply = client_->post(Json{{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", {{"action", "decline"}}}});
  EXPECT_EQ(reply.result(), http::status::accepted);
  ASSERT_TRUE(reader.read_to_end());
  messages = stream_messages(reader.body());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["id"], 2);
  EXPECT_EQ(messages[1]["result"]["content"][0]["text"], R"(reply {"action":"decline"})");
}

TEST_F(StreamableHttpTest, GetStreamIsSingleAndEndsWithTheSession) {
  start(std::chrono::milliseconds(50));
  client_->initialize();
  auto get = client_->build(http::verb::get, "/mcp", {}, "");
  test::StreamReader reader(*client_, get);
  EXPECT_EQ(reader.head().result(), http::status::ok);
  EXPECT_EQ(reader.head()[http::field::content_type], "text/event-stream");
  EXPECT_TRUE(reader.read_until(": keep-alive\n\n"));

  auto second = client_->send(http::verb::get, "/mcp");
  EXPECT_EQ(second.result_int(), 409);
  EXPECT_EQ(second.body(), "Conflict: Only one SSE stream is allowed per session");

  EXPECT_EQ(client_->send(http::verb::delete_, "/mcp").result(), http::status::ok);
  EXPECT_TRUE(reader.read_to_end());
}

TEST_F(StreamableHttpTest, DiscoveryWithoutSession) {
  start();
  const Json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                  {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
  auto response = client_->post(rpc(1, "server/discover", Json{{"_meta", meta}}));
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response.count("Mcp-Session-Id"), 0u);
  auto messages = stream_messages(response.body());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["result"]["protocolVersion"], "2026-07-28");
  EXPECT_EQ(service_->session_count(), 0u);

  auto bare = client_->post(rpc(2, "server/discover"));
  messages = stream_messages(bare.body());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["error"]["code"], -32602);
}

TEST_F(StreamableHttpTest, ClientGoingAwayCancelsItsRequest) {
  start(std::chrono::milliseconds(50));
  client_->initialize();
  {
    auto call = client_->build(http::verb::post, "/mcp", {}, rpc(2, "tools/call", Json{{"name", "wait"}}).dump());
    test::StreamReader reader(*client_, call);
    EXPECT_EQ(reader.head().result(), http::status::ok);
    reader.close();
  }
  for (int i = 0; i < 100 && !handler_->saw_cancellation; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(handler_->saw_cancellation);
}

TEST_F(StreamableHttpTest, StoppingEndsStreamsAndTheServer) {
  start();
  client_->initialize();
  auto get = client_->build(http::verb::get, "/mcp", {}, "");
  test::StreamReader reader(*client_, get);
  EXPECT_EQ(reader.head().result(), http::status::ok);
  EXPECT_TRUE(stop());
  EXPECT_TRUE(reader.read_to_end());
}

}  // namespace
}  // namespace fernquill::mcp
