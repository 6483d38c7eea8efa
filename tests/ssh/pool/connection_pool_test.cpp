#include "ssh/pool/connection_pool.h"

#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/error.h"

namespace fernquill::ssh {
namespace {

using asio::awaitable;

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : guard_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~PoolTest() override {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // A connector that "connects" after a short pause without any network.
  Connector counting_connector(std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    return [this, pause](const ConnectRequest&) -> awaitable<ConnectedSession> {
      connects_.fetch_add(1);
      asio::steady_timer timer(co_await asio::this_coro::executor, pause);
      co_await timer.async_wait(asio::use_awaitable);
      if (fail_connects_) throw base::Error("SSH authentication failed for web as root; methods attempted: ");
      co_return ConnectedSession{NativeSession::create(io_.get_executor()), nullptr};
    };
  }

  std::shared_ptr<PoolLease> checkout(ConnectionPool& pool, const std::string& name) {
    config::ServerConfig target;
    target.name = name;
    const PoolKey key = pool_key_for_target(std::nullopt, target);
    return asio::co_spawn(io_, pool.checkout(key, target), asio::use_future).get();
  }

  std::string checkout_error(ConnectionPool& pool, const std::string& name) {
    try {
      checkout(pool, name);
    } catch (const base::Error& e) {
      return e.message();
    }
    return "";
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::atomic<int> connects_{0};
  bool fail_connects_ = false;
};

TEST_F(PoolTest, ConcurrentCheckoutsOfOneKeyConnectOnce) {
  auto pool = ConnectionPool::create(16, false, counting_connector(), nullptr);
  config::ServerConfig target;
  target.name = "web";
  std::vector<std::future<std::shared_ptr<PoolLease>>> futures;
  // The checkouts borrow their key and target until they finish.
  std::deque<config::ServerConfig> targets;
  std::deque<PoolKey> keys;
  for (int i = 0; i < 10; ++i) {
    // Names differing in case and surrounding space share the connection.
    targets.push_back(target);
    targets.back().name = i % 2 == 0 ? " WEB " : "web";
    keys.push_back(pool_key_for_target(std::nullopt, targets.back()));
    futures.push_back(asio::co_spawn(io_, pool->checkout(keys.back(), targets.back()), asio::use_future));
  }
  std::vector<std::shared_ptr<PoolLease>> leases;
  for (auto& future : futures) leases.push_back(future.get());
  EXPECT_EQ(connects_.load(), 1);
  for (const auto& lease : leases) EXPECT_EQ(&lease->connection(), &leases.front()->connection());
  EXPECT_EQ(leases.front()->connection().active_leases(), 10u);
  EXPECT_EQ(leases.front()->connection().generation(), 1u);
  leases.clear();
}

TEST_F(PoolTest, CapacityEvictsOnlyIdleConnections) {
  auto pool = ConnectionPool::create(2, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  auto a = checkout(*pool, "a");
  auto b = checkout(*pool, "b");
  EXPECT_EQ(checkout_error(*pool, "c"), "native SSH connection pool is full; all connections are busy");
  a.reset();
  auto c = checkout(*pool, "c");
  EXPECT_EQ(pool->size(), 2u);
  EXPECT_EQ(connects_.load(), 3);
}

TEST_F(PoolTest, RefusalsBeforeAnyNetworkActivity) {
  auto reserved = ConnectionPool::create(8, true, counting_connector(), nullptr);
  EXPECT_EQ(checkout_error(*reserved, "web"), "the maintenance connection chain was not reserved");

  auto pool = ConnectionPool::create(16, false, counting_connector(), nullptr);
  config::ServerConfig target;
  target.name = "a";
  std::vector<std::string> visited{"a", "b"};
  const PoolKey key = pool_key_for_target(std::nullopt, target);
  try {
    asio::co_spawn(io_, pool->checkout_inner(key, target, visited), asio::use_future).get();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "proxy_jump cycle detected at SSH server a");
  }
  EXPECT_EQ(connects_.load(), 0);
}

TEST_F(PoolTest, FailedConnectIsMarkedAndReleasesItsLease) {
  fail_connects_ = true;
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  config::ServerConfig target;
  target.name = "web";
  const PoolKey key = pool_key_for_target(std::nullopt, target);
  try {
    asio::co_spawn(io_, pool->checkout(key, target), asio::use_future).get();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_TRUE(e.has_mark(base::ErrorMark::connection_failure));
  }
  // The connection stays pooled with an empty slot; the next checkout retries.
  fail_connects_ = false;
  auto lease = checkout(*pool, "web");
  EXPECT_EQ(lease->connection().active_leases(), 1u);
  EXPECT_EQ(connects_.load(), 2);
}

TEST_F(PoolTest, AccessIsRecheckedBeforeEveryConnect) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)),
                                     [](const config::ServerConfig&) -> awaitable<void> {
                                       throw base::Error("this caller's access was revoked");
                                       co_return;
                                     });
  EXPECT_EQ(checkout_error(*pool, "web"), "this caller's access was revoked");
  EXPECT_EQ(connects_.load(), 0);
}

TEST_F(PoolTest, IdleLimitIsExclusive) {
  auto clock = std::make_shared<base::ManualClock>();
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr, clock);
  checkout(*pool, "old");
  clock->advance(std::chrono::milliseconds(1800000));
  checkout(*pool, "trigger-1");  // exactly the limit: kept
  EXPECT_EQ(pool->size(), 2u);
  clock->advance(std::chrono::milliseconds(1));
  checkout(*pool, "trigger-2");  // "old" is now past the limit
  EXPECT_EQ(pool->size(), 2u);
}

}  // namespace
}  // namespace fernquill::ssh
