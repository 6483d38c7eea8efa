#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/error.h"
#include "path/owned_file.h"
#include "companion/daemon/connection.h"
#include "companion/daemon/daemon_mode.h"
#include "companion/daemon/startup_gate.h"
#include "companion/ipc/ownership_lock.h"
#include "daemon_fixture.h"
#include "support/log_capture.h"

namespace fernquill::companion {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::DaemonFixture;

std::string status_line(std::uint64_t active, std::uint32_t pid, bool stopping) {
  return "{\"active_clients\":" + std::to_string(active) + ",\"daemon_pid\":" + std::to_string(pid) +
         ",\"shared_pool\":true,\"stopping\":" + (stopping ? "true" : "false") + ",\"success\":true}\n";
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(CompanionDaemon, StatusThenStopEndsTheDaemonAndWithdrawsTheEndpoint) {
  DaemonFixture fx;
  test::LogCapture logs;
  auto daemon = fx.start(fx.input());
  const auto endpoint = fx.endpoint();
  EXPECT_EQ(endpoint.pid, static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(endpoint.device_root);
  EXPECT_EQ(*endpoint.device_root, profile_devices_dir(fx.profile).string());

  Client status(endpoint.port);
  status.handshake(endpoint.token, HandshakeOperation::status);
  EXPECT_EQ(status.line(), status_line(0, endpoint.pid, false));
  EXPECT_EQ(status.line(), "");  // the connection ends after the reply

  Client stop(endpoint.port);
  stop.handshake(endpoint.token, HandshakeOperation::stop);
  EXPECT_EQ(stop.line(), status_line(0, endpoint.pid, true));
  ASSERT_EQ(daemon.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(daemon.get(), std::optional<std::string>("control_stop"));
  EXPECT_FALSE(std::filesystem::exists(fx.location.endpoint));
  EXPECT_TRUE(logs.contains("companion shutting down"));
  EXPECT_TRUE(logs.contains("reason=control_stop"));
  EXPECT_EQ(fx.switches->shutdowns.load(), 1);
  // Ownership is free again: the next start acquires it at once.
  EXPECT_TRUE(std::holds_alternative<base::UniqueFd>(companion_ownership_lock(fx.location.daemon_lock)));
}

TEST(CompanionDaemon, HandshakesThatAreWrongLateOrUnknownGetDeniedOrNothing) {
  DaemonFixture fx;
  auto daemon = fx.start(fx.input());
  const auto endpoint = fx.endpoint();

  Client wrong(endpoint.port);
  wrong.handshake(std::string(64, '0'), HandshakeOperation::stop);
  EXPECT_EQ(wrong.line(), "DENIED\n");

  Client unknown(endpoint.port);
  unknown.send("{\"token\":\"" + endpoint.token + "\",\"operation\":\"reboot\"}\n");
  EXPECT_EQ(unknown.line(), "");

  Client oversized(endpoint.port);
  oversized.send(std::string(1024, ' '));
  EXPECT_EQ(oversized.line(), "");

  Client silent(endpoint.port);  // dropped after the handshake deadline
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.line(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);

  // Still running: a wrong-token stop did not stop it.
  Client status(endpoint.port);
  status.handshake(endpoint.token, HandshakeOperation::status);
  EXPECT_EQ(status.line(), status_line(0, endpoint.pid, false));

  Client nodes(endpoint.port);
  nodes.handshake(endpoint.token, HandshakeOperation::release_nodes);
  EXPECT_EQ(nodes.line(), "{\"success\":true}\n");

  Client stop(endpoint.port);
  stop.handshake(endpoint.token, HandshakeOperation::stop);
  stop.line();
  EXPECT_EQ(daemon.get(), std::optional<std::string>("control_stop"));
}

TEST(CompanionDaemon, AnAttachedClientIsServedCountedAndBlocksAStop) {
  DaemonFixture fx;
  auto daemon = fx.start(fx.input());
  const auto endpoint = fx.endpoint();

  Client attached(endpoint.port);
  attached.handshake(endpoint.token, HandshakeOperation::attach);
  ASSERT_EQ(attached.line(), "OK\n");
  attached.initialize();
  const auto tools = attached.request(2, "tools/list", nlohmann::json::object());
  ASSERT_TRUE(tools.contains("result")) << tools.dump();
  EXPECT_EQ(tools["result"]["tools"][0]["name"], "ssh_probe");

  Client status(endpoint.port);
  status.handshake(endpoint.token, HandshakeOperation::status);
  EXPECT_EQ(status.line(), status_line(1, endpoint.pid, false));

  Client refused(endpoint.port);
  refused.handshake(endpoint.token, HandshakeOperation::stop);
  EXPECT_EQ(refused.line(),
            "{\"active_clients\":1,\"error\":\"active clients are attached; close them before stopping the "
            "daemon\",\"success\":false}\n");

  attached.close();
  EXPECT_TRUE(eventually([&] { return fx.switches->scopes_shut.load() == 1; }));
  EXPECT_TRUE(eventually([&] {
    Client again(endpoint.port);
    again.handshake(endpoint.token, HandshakeOperation::status);
    return again.line() == status_line(0, endpoint.pid, false);
  }));

  // A client that goes away right after "OK" leaves no count behind.
  {
    Client brief(endpoint.port);
    brief.handshake(endpoint.token, HandshakeOperation::attach);
    EXPECT_EQ(brief.line(), "OK\n");
  }
  EXPECT_TRUE(eventually([&] { return fx.switches->scopes_shut.load() == 2; }));

  Client stop(endpoint.port);
  stop.handshake(endpoint.token, HandshakeOperation::stop);
  EXPECT_EQ(stop.line(), status_line(0, endpoint.pid, true));
  EXPECT_EQ(daemon.get(), std::optional<std::string>("control_stop"));
}

TEST(CompanionDaemon, StopsWhenIdleUnlessSomethingKeepsItBusy) {
  DaemonFixture fx;
  auto input = fx.input();
  input.timings.idle_limit = 400ms;
  fx.switches->busy = true;
  auto daemon = fx.start(std::move(input));
  fx.endpoint();
  EXPECT_EQ(daemon.wait_for(800ms), std::future_status::timeout);  // busy SSH layer
  fx.switches->busy = false;
  fx.switches->enabled_nodes = true;
  EXPECT_EQ(daemon.wait_for(800ms), std::future_status::timeout);  // an enabled embedded node
  fx.switches->enabled_nodes = false;
  fx.switches->claim = true;
  EXPECT_EQ(daemon.wait_for(800ms), std::future_status::timeout);  // a maintenance claim
  fx.switches->claim = false;
  const auto released = std::chrono::steady_clock::now();
  ASSERT_EQ(daemon.wait_for(5s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - released, 350ms);
  EXPECT_EQ(daemon.get(), std::optional<std::string>("idle_without_clients"));
  EXPECT_FALSE(std::filesystem::exists(fx.location.endpoint));
}

TEST(CompanionDaemon, ASecondStartYieldsAndAStaleEndpointIsReplaced) {
  DaemonFixture fx;
  path::owned_file_replace_atomically(fx.location.endpoint, "stale document");
  test::LogCapture logs;
  auto first = fx.start(fx.input());
  const auto endpoint = fx.endpoint();  // the stale document is gone, a valid one is published

  auto second = fx.start(fx.input());
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), std::nullopt);
  EXPECT_TRUE(logs.contains("companion launch yielded to existing owner"));
  EXPECT_TRUE(logs.contains("reason=another_owner"));
  EXPECT_EQ(companion_endpoint_read(fx.location.endpoint), endpoint);

  Client stop(endpoint.port);
  stop.handshake(endpoint.token, HandshakeOperation::stop);
  stop.line();
  EXPECT_EQ(first.get(), std::optional<std::string>("control_stop"));
}

TEST(CompanionDaemon, ATickFailureEndsTheRunWithItsErrorAndWithdrawsTheEndpoint) {
  DaemonFixture fx;
  auto daemon = fx.start(fx.input());
  fx.endpoint();
  fx.switches->recover_fails = true;
  ASSERT_EQ(daemon.wait_for(5s), std::future_status::ready);
  try {
    daemon.get();
    FAIL() << "the run ended without its error";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "embedded node recovery broke");
  }
  EXPECT_FALSE(std::filesystem::exists(fx.location.endpoint));
  EXPECT_EQ(fx.switches->shutdowns.load(), 1);
}

TEST(CompanionDaemon, AnInvalidProfileFailsAfterOwnershipWithNothingPublished) {
  DaemonFixture fx;
  auto input = fx.input();
  fx.dir.write("profiles/local.json", "{}");
  try {
    fx.start(std::move(input)).get();
    FAIL() << "an invalid profile started";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "invalid companion profile: use a center endpoint or localConfig/envFile");
  }
  EXPECT_FALSE(std::filesystem::exists(fx.location.endpoint));
  EXPECT_TRUE(std::holds_alternative<base::UniqueFd>(companion_ownership_lock(fx.location.daemon_lock)));
}

TEST(CompanionDaemonMode, AHeldSecretBackendGateFailsTheStartAndLeavesADiagnosis) {
  DaemonFixture fx;
  const auto gate = updates_lock_file_open(profile_updates_dir(fx.profile), "identity.lock");
  ASSERT_EQ(::flock(gate.get(), LOCK_EX | LOCK_NB), 0);
  DaemonModeOptions options;
  options.build_services = fx.input().build_services;
  options.executable = "/proc/self/exe";
  options.gate_limit = 100ms;
  options.watch_signals = false;
  auto mode = boost::asio::co_spawn(fx.io.io(), companion_daemon_mode(fx.profile, std::move(options)),
                                    boost::asio::use_future);
  try {
    mode.get();
    FAIL() << "the daemon started past a held gate";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "secret backend conversion is still running; companion startup was not started");
  }
  const auto record = nlohmann::ordered_json::parse(test::read_file(fx.location.directory / "startup-error.json"));
  EXPECT_EQ(record.begin().key(), "pid");
  EXPECT_EQ(record["pid"], ::getpid());
  EXPECT_FALSE(record["error"].get<std::string>().empty());
}

TEST(CompanionConnection, AnAttachWhileStoppingIsDenied) {
  test::IoRunner io;
  boost::asio::ip::tcp::acceptor acceptor(io.io(), {boost::asio::ip::address_v4::loopback(), 0});
  auto switches = std::make_shared<test::ServiceSwitches>();
  ConnectionContext context;
  context.services = std::make_shared<test::TestServices>(switches, std::nullopt);
  context.token = std::string(64, 'a');
  context.daemon_stop.cancel();
  Client client(acceptor.local_endpoint().port());
  auto socket = acceptor.accept();
  auto served = boost::asio::co_spawn(io.io(), companion_connection_handle(std::move(socket), context, "id"),
                                      boost::asio::use_future);
  client.handshake(context.token, HandshakeOperation::attach);
  EXPECT_EQ(client.line(), "DENIED\n");
  served.get();
  EXPECT_EQ(context.attachment_count->load(), 0U);
  EXPECT_EQ(switches->scopes_open.load(), 0);
}

TEST(CompanionConnection, BytesAfterTheHandshakeLineBelongToTheSession) {
  test::IoRunner io;
  boost::asio::ip::tcp::acceptor acceptor(io.io(), {boost::asio::ip::address_v4::loopback(), 0});
  auto switches = std::make_shared<test::ServiceSwitches>();
  ConnectionContext context;
  context.services = std::make_shared<test::TestServices>(switches, std::nullopt);
  context.token = std::string(64, 'a');
  Client client(acceptor.local_endpoint().port());
  auto socket = acceptor.accept();
  auto served = boost::asio::co_spawn(io.io(), companion_connection_handle(std::move(socket), context, "id"),
                                      boost::asio::use_future);
  // The handshake and the first MCP message arrive in one write.
  client.send(handshake_encode({context.token, HandshakeOperation::attach}) +
              R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
              R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
              "\n");
  EXPECT_EQ(client.line(), "OK\n");
  const auto answer = nlohmann::json::parse(client.line());
  EXPECT_EQ(answer["id"], 7);
  EXPECT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(context.attachment_count->load(), 1U);
  client.close();
  served.get();
  EXPECT_EQ(context.attachment_count->load(), 0U);
  EXPECT_EQ(switches->scopes_shut.load(), 1);
}

}  // namespace
}  // namespace fernquill::companion
