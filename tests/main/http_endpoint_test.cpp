// The local Streamable HTTP endpoint of a real `fernquill --http` process:
// the bearer admission, the Host and Origin lists, the transport's own
// answers, the health route, and an orderly exit on SIGTERM.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace fernquill {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Headers = std::map<std::string, std::optional<std::string>>;
using Response = http::response<http::string_body>;

constexpr std::string_view kToken = "s3cret-token";

// A running `fernquill --http` on a port the system chose; its standard
// error goes to a file, from which the bound port is read.
class Server {
 public:
  explicit Server(std::vector<std::string> extra_env = {}) {
    log_path_ = dir_ / "stderr.log";
    out_path_ = dir_ / "stdout.log";
    const int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = test::minimal_environment();
    env.push_back("HOME=" + dir_.path().string());
    env.push_back("FERNQUILL_CONFIG_PATH=" + (dir_ / "servers.toml").string());
    env.push_back("FERNQUILL_HTTP_BEARER_TOKEN=" + std::string(kToken));
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child_ = test::ChildProcess(
        test::spawn({FERNQUILL_BINARY, "--http", "--bind", "127.0.0.1:0"}, env, {-1, out, err}));
    ::close(err);
    ::close(out);
    constexpr std::string_view ready = "Streamable HTTP MCP endpoint ready address=127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = test::read_file(log_path_);
      const auto at = log.find(ready);
      // The port counts once its line is complete (a digit and then something else).
      const auto digits_end = at == std::string::npos ? at : log.find_first_not_of("0123456789", at + ready.size());
      if (digits_end != std::string::npos && digits_end > at + ready.size()) {
        port_ = static_cast<unsigned short>(std::stoi(log.substr(at + ready.size())));
        return;
      }
      if (child_.exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the server did not become ready:\n" << test::read_file(log_path_);
  }

  unsigned short port() const { return port_; }
  std::string log() const { return test::read_file(log_path_); }
  std::string out() const { return test::read_file(out_path_); }
  test::ChildProcess& child() { return child_; }

  Response send(http::verb verb, const std::string& target, const Headers& overrides = {}, std::string body = "") {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> request{verb, target, 11};
    Headers headers{{"Host", "127.0.0.1:" + std::to_string(port_)}, {"Authorization", "Bearer " + std::string(kToken)}};
    if (verb == http::verb::post) {
      headers["Accept"] = "application/json, text/event-stream";
      headers["Content-Type"] = "application/json";
    }
    for (const auto& [name, value] : overrides) headers[name] = value;
    for (const auto& [name, value] : headers) {
      if (value) request.set(name, *value);
    }
    request.body() = std::move(body);
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser);
    return parser.release();
  }

  // A request whose header declares `length` body bytes, none of which follow.
  Response send_header_only(http::verb verb, const std::string& target, std::uint64_t length) {
    boost::asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::empty_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::authorization, "Bearer " + std::string(kToken));
    request.set(http::field::accept, "application/json, text/event-stream");
    request.set(http::field::content_type, "application/json");
    request.content_length(length);
    http::request_serializer<http::empty_body> serializer(request);
    http::write_header(socket, serializer);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read(socket, buffer, parser);
    return parser.release();
  }

  Response post(const nlohmann::json& message, const Headers& overrides = {}) {
    return send(http::verb::post, "/mcp", overrides, message.dump());
  }

 private:
  test::TempDir dir_;
  std::filesystem::path log_path_;
  std::filesystem::path out_path_;
  test::ChildProcess child_;
  unsigned short port_ = 0;
};

nlohmann::json rpc(int id, std::string_view method, nlohmann::json params = nlohmann::json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

nlohmann::json initialize_request() {
  return rpc(1, "initialize",
             {{"protocolVersion", "2025-11-25"},
              {"capabilities", nlohmann::json::object()},
              {"clientInfo", {{"name", "probe"}, {"version", "1"}}}});
}

// The JSON messages of an event-stream body.
std::vector<nlohmann::json> stream_messages(const std::string& body) {
  std::vector<nlohmann::json> messages;
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(start, end - start);
    if (line.rfind("data: ", 0) == 0) messages.push_back(nlohmann::json::parse(line.substr(6)));
    start = end + 1;
  }
  return messages;
}

void expect_answer(const Response& response, http::status status, std::string_view body) {
  EXPECT_EQ(response.result(), status) << response;
  EXPECT_EQ(response.body(), body);
}

class HttpEndpointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static Server* server_;
};

Server* HttpEndpointTest::server_ = nullptr;

TEST_F(HttpEndpointTest, BearerAdmission) {
  Server& s = *server_;
  const std::vector<std::pair<std::string, std::optional<std::string>>> refused = {
      {"missing", std::nullopt},
      {"wrong token", "Bearer nope"},
      {"lower-case scheme", "bearer " + std::string(kToken)},
      {"two spaces", "Bearer  " + std::string(kToken)},
      {"empty token", "Bearer "},
  };
  for (const auto& [label, value] : refused) {
    SCOPED_TRACE(label);
    const Response response = s.post(initialize_request(), {{"Authorization", value}});
    expect_answer(response, http::status::unauthorized, "missing or invalid bearer token");
    EXPECT_EQ(response[http::field::www_authenticate], "Bearer");
  }
  // The token comes first: a foreign Host without a token is still 401.
  expect_answer(s.post(initialize_request(), {{"Authorization", std::nullopt}, {"Host", "evil.example"}}),
                http::status::unauthorized, "missing or invalid bearer token");
  // Below the MCP path the same gate applies; other paths are plain 404s.
  expect_answer(s.send(http::verb::post, "/mcp/extra", {{"Authorization", std::nullopt}}),
                http::status::unauthorized, "missing or invalid bearer token");
  expect_answer(s.send(http::verb::get, "/other", {{"Authorization", std::nullopt}}), http::status::not_found, "");
  expect_answer(s.send(http::verb::get, "/mcpx", {{"Authorization", std::nullopt}}), http::status::not_found, "");
}

TEST_F(HttpEndpointTest, HealthRouteNeedsNothing) {
  const Response response = server_->send(http::verb::get, "/healthz", {{"Authorization", std::nullopt},
                                                                         {"Host", "evil.example"}});
  expect_answer(response, http::status::ok, "ok");
  EXPECT_NE(server_->send(http::verb::post, "/healthz").result(), http::status::ok);
}

TEST_F(HttpEndpointTest, HostAndOriginLists) {
  Server& s = *server_;
  const std::string port = std::to_string(s.port());
  expect_answer(s.post(initialize_request(), {{"Host", "evil.example:" + port}}), http::status::forbidden,
                "Forbidden: Host header is not allowed");
  expect_answer(s.post(initialize_request(), {{"Origin", "http://localhost:1"}}), http::status::forbidden,
                "Forbidden: Origin header is not allowed");
  expect_answer(s.post(initialize_request(), {{"Origin", "http://evil.example:" + port}}), http::status::forbidden,
                "Forbidden: Origin header is not allowed");
  // Loopback names on any port, and an origin on the bound port, pass.
  EXPECT_EQ(s.post(initialize_request(), {{"Host", "localhost:1"}}).result(), http::status::ok);
  EXPECT_EQ(s.post(initialize_request(), {{"Origin", "http://localhost:" + port}}).result(), http::status::ok);
}

TEST_F(HttpEndpointTest, TransportAnswers) {
  Server& s = *server_;
  expect_answer(s.post(initialize_request(), {{"Accept", "application/json"}}), http::status::not_acceptable,
                "Not Acceptable: Client must accept both application/json and text/event-stream");
  expect_answer(s.post(initialize_request(), {{"Content-Type", "text/plain"}}), http::status::unsupported_media_type,
                "Unsupported Media Type: Content-Type must be application/json");
  expect_answer(s.post(rpc(2, "tools/list"), {{"Mcp-Session-Id", "no-such-session"}}), http::status::not_found,
                "Not Found: Session not found");
  expect_answer(s.post(initialize_request(), {{"MCP-Protocol-Version", "1999-01-01"}}), http::status::bad_request,
                "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01");
  // The declared length alone is refused: only the header is sent, since the
  // server answers and closes without reading a body it will not take.
  expect_answer(s.send_header_only(http::verb::post, "/mcp", 4 * 1024 * 1024 + 2), http::status::payload_too_large,
                "Payload Too Large: request body exceeds 4194304 bytes");
}

TEST_F(HttpEndpointTest, SessionListsTheTools) {
  Server& s = *server_;
  const Response init = s.post(initialize_request());
  ASSERT_EQ(init.result(), http::status::ok) << init;
  const std::string session(init["Mcp-Session-Id"]);
  ASSERT_FALSE(session.empty());
  const auto messages = stream_messages(init.body());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["result"]["serverInfo"]["name"], "fernquill");

  s.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, {{"Mcp-Session-Id", session}});
  const Response list = s.post(rpc(2, "tools/list"), {{"Mcp-Session-Id", session}});
  ASSERT_EQ(list.result(), http::status::ok) << list;
  const auto listed = stream_messages(list.body());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["result"]["tools"].size(), 44u);
}

TEST(HttpServerLifecycleTest, SigtermEndsTheRunCleanly) {
  Server server;
  ASSERT_NE(server.port(), 0);
  // Nothing but the protocol may reach standard output.
  EXPECT_EQ(server.out(), "");
  EXPECT_NE(server.log().find("fernquill MCP server starting protocol=2026-07-28 tools=44"), std::string::npos)
      << server.log();
  ::kill(server.child().pid(), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server.child().exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(server.child().running()) << server.log();
  EXPECT_TRUE(WIFEXITED(server.child().exit_status()));
  EXPECT_EQ(WEXITSTATUS(server.child().exit_status()), 0) << server.log();
  EXPECT_EQ(server.log().find("outlived the shutdown grace period"), std::string::npos);
}

TEST(HttpServerLifecycleTest, PortInUseNamesTheBindAddress) {
  Server first;
  ASSERT_NE(first.port(), 0);
  test::TempDir dir;
  const std::string bind = "127.0.0.1:" + std::to_string(first.port());
  std::vector<std::string> env = test::minimal_environment();
  env.push_back("FERNQUILL_CONFIG_PATH=" + (dir / "servers.toml").string());
  env.push_back("FERNQUILL_HTTP_BEARER_TOKEN=t");
  test::ProcessOptions options;
  options.env = env;
  const auto result = test::run_process({FERNQUILL_BINARY, "--http", "--bind", bind}, options);
  EXPECT_EQ(result.exit_code, 1) << result.describe();
  EXPECT_NE(result.err.find("Error: binding Streamable HTTP on " + bind + "\n\nCaused by:\n    "), std::string::npos)
      << result.describe();
}

}  // namespace
}  // namespace fernquill
