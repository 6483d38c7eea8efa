#pragma once

// A companion daemon on a temporary local profile with test services: a tool
// server that lists one tool, and switches for the idle rule.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "companion/daemon/daemon_services.h"
#include "companion/daemon/daemon_start.h"
#include "companion/ipc/endpoint.h"
#include "companion/ipc/handshake.h"
#include "companion/profile/companion_location.h"
#include "mcp/server_handler.h"
#include "support/io_runner.h"
#include "support/temp_dir.h"

namespace fernquill::test {

class TestToolServer final : public mcp::ServerHandler {
 public:
  nlohmann::json server_info() override { return mcp::server_info_with_tools("companion-test", "1", ""); }
  boost::asio::awaitable<nlohmann::json> list_tools(nlohmann::json, mcp::RequestContext) override {
    co_return nlohmann::json{{"tools", nlohmann::json::array({nlohmann::json{
                                           {"name", "ssh_probe"},
                                           {"description", "probe"},
                                           {"inputSchema", {{"type", "object"}}}}})}};
  }
};

struct ServiceSwitches {
  std::atomic<bool> busy{false};
  std::atomic<bool> enabled_nodes{false};
  std::atomic<bool> claim{false};
  std::atomic<bool> recover_fails{false};
  std::atomic<int> scopes_open{0};
  std::atomic<int> scopes_shut{0};
  std::atomic<int> maintenance_stops{0};
  std::atomic<int> shutdowns{0};
  std::atomic<int> recoveries{0};
};

class TestServices final : public companion::DaemonServices {
 public:
  TestServices(std::shared_ptr<ServiceSwitches> switches, std::optional<std::filesystem::path> profile)
      : switches_(std::move(switches)), profile_(std::move(profile)) {}

  std::optional<std::filesystem::path> profile_path() const override { return profile_; }
  boost::asio::awaitable<void> start_background() override { co_return; }

  std::shared_ptr<companion::AttachmentScope> caller_scope() override {
    switches_->scopes_open.fetch_add(1);
    return std::make_shared<Scope>(switches_);
  }
  boost::asio::awaitable<bool> ssh_busy() override { co_return switches_->busy.load(); }
  boost::asio::awaitable<bool> recover_embedded_nodes() override {
    switches_->recoveries.fetch_add(1);
    if (switches_->recover_fails.load()) throw base::Error("embedded node recovery broke");
    co_return switches_->enabled_nodes.load();
  }
  bool maintenance_claim_active() override { return switches_->claim.load(); }
  boost::asio::awaitable<void> stop_maintenance() override {
    switches_->maintenance_stops.fetch_add(1);
    co_return;
  }
  boost::asio::awaitable<bool> release_nodes(bool) override { co_return true; }
  boost::asio::awaitable<void> resume_nodes() override { co_return; }
  boost::asio::awaitable<void> shutdown() override {
    switches_->shutdowns.fetch_add(1);
    co_return;
  }

 private:
  class Scope final : public companion::AttachmentScope {
   public:
    explicit Scope(std::shared_ptr<ServiceSwitches> switches) : switches_(std::move(switches)) {}
    std::shared_ptr<mcp::ServerHandler> tool_server() override { return std::make_shared<TestToolServer>(); }
    boost::asio::awaitable<void> shutdown() override {
      switches_->scopes_shut.fetch_add(1);
      co_return;
    }

   private:
    std::shared_ptr<ServiceSwitches> switches_;
  };

  std::shared_ptr<ServiceSwitches> switches_;
  std::optional<std::filesystem::path> profile_;
};

// A blocking client connection to the daemon.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
  }

  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  void handshake(const std::string& token, companion::HandshakeOperation operation) {
    send(companion::handshake_encode({token, operation}));
  }
  // The next line with its line feed, or what came before the end.
  std::string line() {
    boost::system::error_code ec;
    const auto n = boost::asio::read_until(socket_, buffer_, '\n', ec);
    std::string text;
    if (ec) {
      text.assign(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_end(buffer_.data()));
      buffer_.consume(buffer_.size());
      return text;
    }
    text.assign(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(n));
    buffer_.consume(n);
    return text;
  }
  nlohmann::json request(int id, const std::string& method, nlohmann::json params) {
    send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n");
    return nlohmann::json::parse(line());
  }
  void initialize() {
    const auto answer = request(1, "initialize",
                                {{"protocolVersion", "2025-11-25"},
                                 {"capabilities", nlohmann::json::object()},
                                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n");
  }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
};

inline companion::DaemonTimings fast_timings() {
  companion::DaemonTimings timings;
  timings.tick = std::chrono::milliseconds(50);
  timings.idle_limit = std::chrono::seconds(60);
  timings.release_check = std::chrono::milliseconds(50);
  timings.connection_grace = std::chrono::seconds(2);
  timings.handshake_deadline = std::chrono::milliseconds(300);
  return timings;
}

// One temporary profile with its runtime directory.
struct DaemonFixture {
  TempDir dir;
  std::filesystem::path profile = dir.write("profiles/local.json", R"({"localConfig":"/nonexistent/servers.toml"})");
  companion::CompanionLocation location = companion::companion_profile_locate(profile, "/proc/self/exe");
  std::shared_ptr<ServiceSwitches> switches = std::make_shared<ServiceSwitches>();
  IoRunner io;

  companion::DaemonStartInput input() {
    companion::DaemonStartInput in;
    in.profile_path = profile;
    in.paths = location;
    in.build_services = [switches = switches](const companion::ServicesRequest& request) {
      return std::make_shared<TestServices>(switches, request.canonical_profile);
    };
    in.timings = fast_timings();
    in.watch_signals = false;
    return in;
  }

  std::future<std::optional<std::string>> start(companion::DaemonStartInput in) {
    return boost::asio::co_spawn(io.io(), companion::companion_daemon_start(std::move(in)), boost::asio::use_future);
  }

  // Waits for the endpoint document to appear (and differ from `previous`).
  companion::Endpoint endpoint(const std::optional<std::string>& previous_token = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        auto endpoint = companion::companion_endpoint_read(location.endpoint);
        if (!previous_token || endpoint.token != *previous_token) return endpoint;
      } catch (const base::Error&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw base::Error("the endpoint document did not appear");
  }
};

}  // namespace fernquill::test
