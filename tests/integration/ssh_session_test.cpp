// Connecting, authenticating and running commands against a real sshd.

#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/error.h"
#include "config/server_config.h"
#include "ssh/channel/native_channel.h"
#include "ssh/connection/authenticate.h"
#include "ssh/connection/transport_connect.h"
#include "ssh/host_key/host_key_error.h"
#include "ssh/host_key/host_key_lock.h"
#include "ssh/host_key/host_key_policy.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/io_runner.h"
#include "support/log_capture.h"
#include "support/ssh_exec.h"
#include "support/sshd_rig.h"
#include "support/test_accounts.h"

namespace fernquill::ssh {
namespace {

using asio::awaitable;

using Runtime = test::IoRunner;
using CommandResult = test::CommandOutput;

TransportContext trusting_context() {
  TransportContext context;
  context.check_host_key = [](NativeSession&) -> awaitable<void> { co_return; };
  context.resolve = [](const std::string&, std::uint16_t) -> awaitable<std::vector<asio::ip::tcp::endpoint>> {
    throw base::Error("no resolver in this test");
  };
  return context;
}

config::ServerConfig record_for(const test::SshdRig& rig) {
  config::ServerConfig record;
  record.name = "rig";
  record.host = rig.host();
  record.port = static_cast<std::uint16_t>(rig.port());
  record.user = rig.user();
  record.key_path = rig.client_key_path().string();
  return record;
}

AuthenticationContext no_agent_context(const test::SshdRig& rig) {
  AuthenticationContext context;
  context.environment.set("HOME", rig.client_home().string());
  return context;
}

awaitable<CommandResult> run_command(std::shared_ptr<NativeSession> session, std::string command) {
  return test::run_on_session(std::move(session), std::move(command));
}

awaitable<std::shared_ptr<NativeSession>> open_authenticated(const config::ServerConfig& record,
                                                             TransportContext transport, AuthenticationContext auth) {
  ConnectPhase phase = ConnectPhase::initialization;
  // GCC 12 mishandles temporaries inside co_await expressions: keep them named.
  const TransportTarget target{record.name, record.host, record.port};
  auto session = co_await connect_direct(target, transport, phase);
  co_await asio::co_spawn(session->strand(), ssh_authenticate(*session, record, auth), asio::use_awaitable);
  co_return session;
}

TEST(SshSessionTest, RunsCommandsWithStreamsAndExitStatus) {
  test::SshdRig rig;
  Runtime runtime;
  const auto record = record_for(rig);
  std::shared_ptr<NativeSession> session;
  try {
    session = runtime.run(open_authenticated(record, trusting_context(), no_agent_context(rig)));
  } catch (const base::Error& e) {
    FAIL() << e.full() << "\n" << rig.read_log();
  }

  const auto first = runtime.run(asio::co_spawn(
      session->strand(), run_command(session, "echo out; echo err >&2; exit 3"), asio::use_awaitable));
  EXPECT_EQ(first.out, "out\n");
  // The login user's own shell start-up may write to stderr first.
  EXPECT_TRUE(first.err.ends_with("err\n")) << first.err;
  EXPECT_EQ(first.status, 3);

  // The same session serves several channels, also large output.
  const auto big = runtime.run(asio::co_spawn(
      session->strand(), run_command(session, "head -c 3000000 /dev/zero | tr '\\0' x"), asio::use_awaitable));
  EXPECT_EQ(big.out.size(), 3000000u);
  EXPECT_EQ(big.status, 0);

  runtime.run(asio::co_spawn(session->strand(), session->disconnect("FernQuill connection closed"),
                             asio::use_awaitable));
  // sshd writes its log asynchronously; a loaded machine may take a while.
  EXPECT_TRUE(rig.wait_for_log("FernQuill connection closed", std::chrono::seconds(20))) << rig.read_log();
}

TEST(SshSessionTest, AuthenticationFailuresNameTheMethodsTried) {
  test::SshdRig rig;
  Runtime runtime;
  auto record = record_for(rig);
  record.key_path.reset();
  record.password = base::SecretString("wrong");
  auto context = no_agent_context(rig);

  auto attempt = [&] {
    return asio::co_spawn(runtime.io(), open_authenticated(record, trusting_context(), context), asio::use_future);
  };
  std::string message;
  try {
    attempt().get();
  } catch (const base::Error& e) {
    message = e.message();
  }
  EXPECT_EQ(message, "SSH authentication failed for rig as " + rig.user() + "; methods attempted: password");

  record.key_path = (rig.dir() / "missing_key").string();
  try {
    attempt().get();
    message.clear();
  } catch (const base::Error& e) {
    message = e.message();
  }
  EXPECT_EQ(message, "SSH key does not exist: " + (rig.dir() / "missing_key").string());
}

TEST(SshSessionTest, PasswordLogsInWhereTheServerTakesIt) {
  FERNQUILL_SKIP_WITHOUT_TEST_ACCOUNTS();
  const auto account = test::ensure_test_account(test::TestAccountKind::sudo_password);
  test::SshdRigOptions options;
  options.extra_config = {"PasswordAuthentication yes", "KbdInteractiveAuthentication no"};
  options.authorize_client_key = false;
  test::SshdRig rig(options);
  Runtime runtime;
  auto record = record_for(rig);
  record.user = account.name;
  record.key_path.reset();
  record.password = base::SecretString(account.password);
  std::shared_ptr<NativeSession> session;
  try {
    session = runtime.run(open_authenticated(record, trusting_context(), no_agent_context(rig)));
  } catch (const base::Error& e) {
    FAIL() << e.full() << "\n" << rig.read_log();
  }
  const auto who = runtime.run(asio::co_spawn(session->strand(), run_command(session, "id -un"), asio::use_awaitable));
  EXPECT_EQ(who.out, account.name + "\n");
  EXPECT_TRUE(rig.wait_for_log("Accepted password for " + account.name)) << rig.read_log();
  runtime.run(asio::co_spawn(session->strand(), session->disconnect("FernQuill connection closed"),
                             asio::use_awaitable));
}

// An ssh-agent of the test's own, holding the rig's client key.
class TestAgent {
 public:
  explicit TestAgent(const test::SshdRig& rig) : socket_(rig.dir() / "agent.sock") {
    agent_ = test::ChildProcess(test::spawn({"/usr/bin/ssh-agent", "-D", "-a", socket_.string()}, {}, {}));
    for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test::ProcessOptions add;
    add.env = {"SSH_AUTH_SOCK=" + socket_.string(), "HOME=" + rig.client_home().string()};
    const auto result = test::run_process({"/usr/bin/ssh-add", rig.client_key_path().string()}, add);
    EXPECT_EQ(result.exit_code, 0) << result.describe();
  }
  const std::filesystem::path& socket() const { return socket_; }

 private:
  std::filesystem::path socket_;
  test::ChildProcess agent_;
};

TEST(SshSessionTest, AgentIdentitiesAreTriedAfterTheCatalogCredentials) {
  test::SshdRig rig;
  TestAgent agent(rig);
  Runtime runtime;
  auto record = record_for(rig);
  record.key_path.reset();
  auto context = no_agent_context(rig);
  context.environment.set("SSH_AUTH_SOCK", agent.socket().string());
  auto session = runtime.run(open_authenticated(record, trusting_context(), context));
  const auto result =
      runtime.run(asio::co_spawn(session->strand(), run_command(session, "echo agent"), asio::use_awaitable));
  EXPECT_EQ(result.out, "agent\n");

  // A server that does not know the agent's key: every identity is named.
  test::SshdRigOptions strange;
  strange.authorize_client_key = false;
  test::SshdRig other(strange);
  auto other_record = record_for(other);
  other_record.key_path.reset();
  try {
    runtime.run(open_authenticated(other_record, trusting_context(), context));
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "SSH authentication failed for rig as " + other.user() + "; methods attempted: agent");
  }
}

TEST(SshSessionTest, ConnectFailuresCarryTheirPhaseTexts) {
  Runtime runtime;
  // A port nobody listens on: refused at once, no retry.
  asio::ip::tcp::acceptor probe(runtime.io(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = probe.local_endpoint().port();
  probe.close();

  test::LogCapture capture;
  ConnectPhase phase = ConnectPhase::initialization;
  const TransportTarget closed{"web", "127.0.0.1", closed_port};
  const TransportContext trusting = trusting_context();
  auto refused = asio::co_spawn(runtime.io(), connect_direct(closed, trusting, phase), asio::use_future);
  try {
    refused.get();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "TCP connection for web failed before SSH authentication");
  }
  EXPECT_FALSE(capture.contains("pre-authentication TCP connect failed"));

  // A listener that never speaks SSH: the handshake limit.
  asio::ip::tcp::acceptor mute(runtime.io(), {asio::ip::make_address("127.0.0.1"), 0});
  auto context = trusting_context();
  context.limits.handshake = std::chrono::milliseconds(300);
  phase = ConnectPhase::initialization;
  const TransportTarget silent_target{"web", "127.0.0.1", mute.local_endpoint().port()};
  auto silent = asio::co_spawn(runtime.io(), connect_direct(silent_target, context, phase), asio::use_future);
  try {
    silent.get();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "SSH handshake for web timed out after 300 ms");
  }
  EXPECT_EQ(phase, ConnectPhase::ssh_handshake);
}

// A loopback listener whose accept queue is full drops further SYNs: a
// connect to it hangs like one to a black-hole address.
TEST(SshSessionTest, BothTcpAttemptsTimingOutAreReportedWithTheirWarnings) {
  Runtime runtime;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(filler);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  test::LogCapture capture;
  auto context = trusting_context();
  context.limits.tcp_attempt = std::chrono::milliseconds(300);
  ConnectPhase phase = ConnectPhase::initialization;
  const TransportTarget target{"web", "127.0.0.1", ntohs(address.sin_port)};
  auto future = asio::co_spawn(runtime.io(), connect_direct(target, context, phase), asio::use_future);
  try {
    future.get();
    FAIL() << "connected to a full accept queue";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "TCP connection for web failed after two pre-authentication attempts: TCP connect exceeded 300 ms");
  }
  EXPECT_TRUE(capture.contains("pre-authentication TCP connect failed; no remote operation was sent server=web attempt=1"));
  EXPECT_TRUE(capture.contains("pre-authentication TCP connect failed; no remote operation was sent server=web attempt=2"));
  EXPECT_EQ(phase, ConnectPhase::tcp_connect);
  for (const int filler : fillers) ::close(filler);
  ::close(listener);
}

TEST(SshSessionTest, HostKeyRefusalPassesThroughUnwrapped) {
  test::SshdRig rig;
  Runtime runtime;
  auto context = trusting_context();
  context.check_host_key = [](NativeSession&) -> awaitable<void> {
    throw HostKeyError::mismatch("rig");
    co_return;
  };
  ConnectPhase phase = ConnectPhase::initialization;
  const TransportTarget target{"rig", rig.host(), static_cast<std::uint16_t>(rig.port())};
  auto future = asio::co_spawn(runtime.io(), connect_direct(target, context, phase), asio::use_future);
  try {
    future.get();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), HostKeyError::mismatch("rig").message());
  }
}

TEST(SshSessionTest, KnownHostsLearnsOnFirstContactAndRefusesAChangedKey) {
  test::SshdRig rig;
  test::TempDir home;
  Runtime runtime;
  const auto known_hosts = home / ".ssh" / "known_hosts";
  auto context = trusting_context();
  context.check_host_key = host_key_check_for(HostKeyPolicy{
      KnownHostsSource{known_hosts, std::make_shared<HostKeyLock>()}, rig.host(),
      static_cast<std::uint16_t>(rig.port()), std::nullopt});
  const TransportTarget target{"rig", rig.host(), static_cast<std::uint16_t>(rig.port())};

  auto connect = [&] {
    ConnectPhase phase = ConnectPhase::initialization;
    return asio::co_spawn(runtime.io(), connect_direct(target, context, phase), asio::use_future).get();
  };
  connect();
  const std::string learned = test::read_file(known_hosts);
  // A new file starts with an empty line, then the learned line.
  EXPECT_TRUE(learned.starts_with("\n[127.0.0.1]:" + std::to_string(rig.port()) + " ")) << learned;
  connect();  // the learned key is accepted
  EXPECT_EQ(test::read_file(known_hosts), learned);

  // Another server's key recorded for this host and port: refused, not relearned.
  home.write(".ssh/known_hosts", "[127.0.0.1]:" + std::to_string(rig.port()) + " " +
                                     "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOAbyeK6S2VdKx8nLZaj6J8x7p0eXqK0lEeLpQpYHnqM\n");
  try {
    connect();
    FAIL() << "a changed key was accepted";
  } catch (const HostKeyError& e) {
    EXPECT_EQ(e.variant(), HostKeyError::Variant::known_hosts_file);
  }
}

}  // namespace
}  // namespace fernquill::ssh
