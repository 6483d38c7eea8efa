// The pool against a real sshd: sharing one connection, reconnecting in place.

#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ssh/channel/channel_open.h"
#include "ssh/channel/native_channel.h"
#include "ssh/connection/open_authenticated.h"
#include "ssh/pool/connection_pool.h"
#include "support/io_runner.h"
#include "support/process_runner.h"
#include "support/ssh_exec.h"
#include "support/sshd_rig.h"

namespace fernquill::ssh {
namespace {

using asio::awaitable;

std::size_t count_of(const std::string& text, std::string_view fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class PoolRigTest : public ::testing::Test {
 protected:
  explicit PoolRigTest(test::SshdRigOptions options = {}) : rig_(std::move(options)), runner_(4), io_(runner_.io()) {
    transport_.check_host_key = [](NativeSession&) -> awaitable<void> { co_return; };
    auth_.environment.set("HOME", rig_.client_home().string());
    target_.name = "rig";
    target_.host = rig_.host();
    target_.port = static_cast<std::uint16_t>(rig_.port());
    target_.user = rig_.user();
    target_.key_path = rig_.client_key_path().string();
    pool_ = ConnectionPool::create(16, false,
                                   [this](const ConnectRequest& request) -> awaitable<ConnectedSession> {
                                     connects_.fetch_add(1);
                                     const TransportOpener direct = direct_transport(request.target, transport_);
                                     auto opening = ssh_open_authenticated(request.target, direct, transport_, auth_);
                                     auto opened = co_await std::move(opening);
                                     co_return ConnectedSession{opened.session, nullptr};
                                   },
                                   nullptr);
  }
  ~PoolRigTest() override { runner_.run(pool_->drain(SessionEndCause::drained)); }

  std::shared_ptr<PoolLease> checkout() {
    return asio::co_spawn(io_, pool_->checkout(key_, target_), asio::use_future).get();
  }

  std::string run(PoolLease& lease, std::string command) {
    return runner_.run(test::run_pooled(lease.connection(), std::move(command))).out;
  }

  test::SshdRig rig_;
  test::IoRunner runner_;
  asio::io_context& io_;
  TransportContext transport_;
  AuthenticationContext auth_;
  config::ServerConfig target_;
  PoolKey key_ = PoolKey{std::nullopt, "rig", {}, {}, 0, std::nullopt};
  std::shared_ptr<ConnectionPool> pool_;
  std::atomic<int> connects_{0};
};

test::SshdRigOptions max_sessions(int count) {
  test::SshdRigOptions options;
  options.extra_config.push_back("MaxSessions " + std::to_string(count));
  return options;
}

class PoolRigMaxSessionsTest : public PoolRigTest {
 protected:
  PoolRigMaxSessionsTest() : PoolRigTest(max_sessions(3)) {}
};

// A server that allows 3 sessions: the refused opens lower the budget to 3
// and then wait for a free slot instead of failing.
TEST_F(PoolRigMaxSessionsTest, RefusedSessionsLowerTheBudget) {
  auto lease = checkout();
  std::vector<std::future<test::CommandOutput>> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(asio::co_spawn(io_, test::run_pooled(lease->connection(), "sleep 1; echo done"), asio::use_future));
  }
  for (auto& run : runs) EXPECT_EQ(run.get().out, "done\n");
  // At most 3: a channel the client has fully closed can still count at the
  // server for a moment, and a refusal in that moment lowers the budget one
  // further, which only costs parallelism.
  EXPECT_LE(lease->connection().budget().limit(), 3u);
  EXPECT_GE(lease->connection().budget().limit(), 2u);
}

TEST_F(PoolRigTest, ParallelCheckoutsShareOneAuthenticatedConnection) {
  std::vector<std::future<std::shared_ptr<PoolLease>>> futures;
  for (int i = 0; i < 10; ++i) futures.push_back(asio::co_spawn(io_, pool_->checkout(key_, target_), asio::use_future));
  std::vector<std::shared_ptr<PoolLease>> leases;
  for (auto& future : futures) leases.push_back(future.get());
  EXPECT_EQ(connects_.load(), 1);
  EXPECT_EQ(run(*leases[3], "echo shared"), "shared\n");
  EXPECT_EQ(count_of(rig_.read_log(), "Accepted publickey"), 1u) << rig_.read_log();
}

TEST_F(PoolRigTest, ADeadSessionIsReconnectedInPlace) {
  auto lease = checkout();
  EXPECT_EQ(run(*lease, "echo one"), "one\n");
  const std::string id = lease->connection().id();
  lease.reset();

  // Kill the sshd processes that serve the session (not the listener), then
  // give the session a moment to see its transport end.
  test::run_process({"/usr/bin/pkill", "-TERM", "-P", std::to_string(rig_.pid())}, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  lease = checkout();
  EXPECT_EQ(lease->connection().id(), id);
  EXPECT_EQ(run(*lease, "echo two"), "two\n");
  EXPECT_EQ(connects_.load(), 2);
  EXPECT_EQ(lease->connection().generation(), 2u);
}

// Retired while a command runs: the command finishes on the old connection,
// a new caller meanwhile gets a new one, and the old one is then closed with
// the closing message.
TEST_F(PoolRigTest, ARetiredBusyConnectionClosesWhenItsCommandEnds) {
  auto lease = checkout();
  auto running = asio::co_spawn(io_, test::run_pooled(lease->connection(), "sleep 1; echo finished"), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(runner_.run(pool_->retire_server_name("RIG")));

  auto fresh = checkout();
  EXPECT_NE(fresh->connection().id(), lease->connection().id());
  EXPECT_EQ(running.get().out, "finished\n");
  EXPECT_EQ(count_of(rig_.read_log(), "FernQuill connection closed"), 0u);
  lease.reset();

  // sshd writes its log asynchronously; a loaded machine may take a while.
  for (int i = 0; i < 400 && count_of(rig_.read_log(), "FernQuill connection closed") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(count_of(rig_.read_log(), "FernQuill connection closed"), 1u) << rig_.read_log();
  EXPECT_EQ(run(*fresh, "echo still"), "still\n");
}

}  // namespace
}  // namespace fernquill::ssh
