#include "companion/bridge/relay.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "support/io_runner.h"

namespace fernquill::companion {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = nlohmann::json;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one LF-terminated line from a blocking descriptor; nothing at the
// end of the stream or after `limit`.
std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto lf = buffer.find('\n');
    if (lf != std::string::npos) {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// A companion daemon of the test's own on a loopback port, one thread per
// connection. It answers "initialize" and ordinary requests, never answers
// "test/hang", closes the connection on "test/die" and sends `big_answer`
// bytes for "test/big".
class FakeDaemon {
 public:
  FakeDaemon() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("fake daemon cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeDaemon() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    drop_connections();
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& thread : workers_) thread.join();
  }

  std::uint16_t port() const { return port_; }

  void drop_connections() {
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  std::atomic<bool> refuse_initialize{false};
  std::atomic<std::size_t> big_answer{0};

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      ++connections_;
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buffer;
    while (auto line = read_line(fd, buffer, 60s)) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back(*line);
      }
      Json message;
      try {
        message = Json::parse(*line);
      } catch (...) {
        continue;
      }
      if (!message.is_object() || !message.contains("id") || !message.contains("method")) continue;
      const auto method = message["method"].get<std::string>();
      if (method == "test/hang") continue;
      if (method == "test/die") break;
      Json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
      if (method == "initialize" && refuse_initialize) {
        answer["error"] = {{"code", -32603}, {"message", "no"}};
      } else if (method == "test/big") {
        answer["result"] = std::string(big_answer, 'x');
      } else {
        answer["result"] = {{"method", method}};
      }
      if (!write_all(fd, answer.dump() + "\n")) break;
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  base::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  std::vector<std::string> received_;
  int connections_ = 0;
};

class FakeAccess final : public BridgeCompanionAccess {
 public:
  explicit FakeAccess(std::uint16_t port) : port_(port) {}

  std::optional<ReleaseStamp> release_stamp() override { return std::nullopt; }

  asio::awaitable<CompanionProgram> resolve_program() override {
    co_return CompanionProgram{"/usr/bin/fernquill", true, std::nullopt};
  }

  asio::awaitable<std::shared_ptr<mcp::ByteStream>> connect(CompanionProgram) override {
    if (fail_connect) throw base::Error::wrap("local companion owner is not accepting connections",
                                              base::Error::from_errno(ECONNREFUSED));
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port_);
    auto connect = socket.async_connect(at, asio::use_awaitable);
    co_await std::move(connect);
    co_return std::make_shared<mcp::AsioSocketStream<asio::ip::tcp::socket>>(std::move(socket));
  }

  asio::awaitable<GateResult> enter_gate(std::string) override { co_return GateResult{}; }

  std::optional<ActivationHold> try_activation_hold() override { return std::nullopt; }

  std::atomic<bool> fail_connect{false};

 private:
  std::uint16_t port_;
};

// A bridge whose client side is a socket pair held by the test.
class RelayFixture : public ::testing::Test {
 protected:
  void start(BridgeRelayOptions options = {}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client_.reset(pair[0]);
    asio::local::stream_protocol::socket bridge_side(io_.io());
    bridge_side.assign(asio::local::stream_protocol(), pair[1]);
    auto stream = std::make_shared<mcp::AsioSocketStream<asio::local::stream_protocol::socket>>(std::move(bridge_side));
    access_ = std::make_shared<FakeAccess>(daemon_.port());
    options.tick = 50ms;
    done_ = asio::co_spawn(io_.io(), companion_bridge_relay(stream, stream, access_, std::move(options)),
                           asio::use_future);
  }

  void send(std::string_view line) { ASSERT_TRUE(write_all(client_.get(), std::string(line) + "\n")); }

  Json next() {
    auto line = read_line(client_.get(), buffer_);
    if (!line) throw std::runtime_error("no line from the bridge");
    return Json::parse(*line);
  }

  std::optional<std::string> next_raw(std::chrono::milliseconds limit = 5000ms) {
    return read_line(client_.get(), buffer_, limit);
  }

  void finish() {
    ::shutdown(client_.get(), SHUT_WR);
    ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done_.get(), BridgeEnd::stdin_closed);
  }

  static void expect_bridge_error(const Json& line, const Json& id, std::string_view message, const char* outcome) {
    EXPECT_EQ(line["id"], id) << line.dump();
    EXPECT_EQ(line["error"]["code"], -32000);
    EXPECT_EQ(line["error"]["message"], message);
    EXPECT_EQ(line["error"]["data"]["outcome"], outcome);
    EXPECT_EQ(line["error"]["data"]["automatic_replay"], false);
  }

  FakeDaemon daemon_;
  test::IoRunner io_;
  std::shared_ptr<FakeAccess> access_;
  base::UniqueFd client_;
  std::string buffer_;
  std::future<BridgeEnd> done_;
};

TEST_F(RelayFixture, RelaysLinesByteForByteInBothDirections) {
  start();
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"b":1,"a":2}})";
  send(init);
  EXPECT_EQ(next()["result"]["method"], "initialize");
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  send("{\"jsonrpc\":\"2.0\",\"id\":\"x\",  \"method\":\"tools/list\"}\r");
  EXPECT_EQ(next()["id"], "x");
  const auto received = daemon_.received();
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[0], init);
  EXPECT_EQ(received[2], "{\"jsonrpc\":\"2.0\",\"id\":\"x\",  \"method\":\"tools/list\"}");
  EXPECT_EQ(daemon_.connections(), 1);
  finish();
}

TEST_F(RelayFixture, LostConnectionAnswersLiveRequestsAndReconnectsWithInitializeReplay) {
  start();
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"p"}})");
  next();
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  send(R"({"jsonrpc":"2.0","id":7,"method":"test/hang"})");
  send(R"({"jsonrpc":"2.0","id":"7","method":"test/hang"})");
  send(R"({"jsonrpc":"2.0","id":8,"method":"test/hang"})");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8}})");
  send(R"({"jsonrpc":"2.0","id":9,"method":"test/die"})");
  std::vector<Json> answers = {next(), next(), next()};
  std::vector<Json> ids;
  for (const auto& answer : answers) {
    expect_bridge_error(answer, answer["id"], "FernQuill background connection ended; request outcome is unknown. "
                                              "Inspect remote state before retrying.", "unknown");
    ids.push_back(answer["id"]);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<Json>{Json(7), Json(9), Json("7")}));

  send(R"({"jsonrpc":"2.0","id":10,"method":"tools/list"})");
  const auto answer = next();
  EXPECT_EQ(answer["id"], 10);  // the recovery answer never reaches the client
  EXPECT_EQ(daemon_.connections(), 2);
  const auto received = daemon_.received();
  ASSERT_GE(received.size(), 3U);
  const auto replay = Json::parse(received[received.size() - 3]);
  EXPECT_EQ(replay["method"], "initialize");
  EXPECT_EQ(replay["params"], Json::parse(R"({"protocolVersion":"p"})"));
  EXPECT_TRUE(replay["id"].get<std::string>().starts_with("fernquill-reinitialize-"));
  EXPECT_EQ(replay["id"].get<std::string>().size(), 23U + 36U);
  EXPECT_EQ(received[received.size() - 2], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(Json::parse(received.back())["id"], 10);
  finish();
}

TEST_F(RelayFixture, RefusedRecoveryAndUnreachableCompanionAreNotSent) {
  start();
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  next();
  daemon_.refuse_initialize = true;
  daemon_.drop_connections();
  // Give the bridge time to see the loss; it has nothing outstanding.
  std::this_thread::sleep_for(200ms);
  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  expect_bridge_error(next(), 2,
                      "FernQuill background could not become ready; this request was not sent. "
                      "companion refused MCP initialization recovery",
                      "not_sent");
  access_->fail_connect = true;
  send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  expect_bridge_error(next(), 3,
                      "FernQuill background could not become ready; this request was not sent. "
                      "local companion owner is not accepting connections; " +
                          std::string(std::strerror(ECONNREFUSED)) + " (os error 111)",
                      "not_sent");
  // A notification that cannot be delivered is dropped without answer.
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_FALSE(next_raw(300ms));
  finish();
}

TEST_F(RelayFixture, InvalidAndOversizeLines) {
  BridgeRelayOptions options;
  options.max_line_bytes = 1024;
  start(options);
  send("not json");
  expect_bridge_error(next(), nullptr, "Invalid JSON-RPC message", "not_sent");
  send("");
  expect_bridge_error(next(), nullptr, "Invalid JSON-RPC message", "not_sent");
  send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"pad":")" + std::string(2000, 'p') + "\"}}");
  expect_bridge_error(next(), nullptr, "Invalid JSON-RPC message", "not_sent");
  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(next()["id"], 2);
  // An answer longer than the limit ends the companion connection: the
  // request is answered, not left waiting.
  daemon_.big_answer = 4096;
  send(R"({"jsonrpc":"2.0","id":3,"method":"test/big"})");
  expect_bridge_error(next(), 3,
                      "FernQuill background connection ended; request outcome is unknown. "
                      "Inspect remote state before retrying.",
                      "unknown");
  finish();
}

TEST_F(RelayFixture, OutstandingTableIsBounded) {
  BridgeRelayOptions options;
  options.max_outstanding = 2;
  start(options);
  send(R"({"jsonrpc":"2.0","id":1,"method":"test/hang"})");
  send(R"({"jsonrpc":"2.0","id":2,"method":"test/hang"})");
  send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  expect_bridge_error(next(), 3, "Too many outstanding FernQuill requests", "not_sent");
  // The two forwarded requests reach the daemon in their own time.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (daemon_.received().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(daemon_.received().size(), 2U);
  finish();
}

}  // namespace
}  // namespace fernquill::companion
