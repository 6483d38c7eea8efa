#include "ssh/runtime/runtime_shutdown.h"

#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/pool/maintenance/pool_maintenance.h"
#include "ssh/session/native_session.h"
#include "support/log_capture.h"

namespace fernquill::ssh {
namespace {

namespace asio = boost::asio;

config::ServerConfig named(std::string name) {
  config::ServerConfig target;
  target.name = std::move(name);
  return target;
}

asio::awaitable<std::shared_ptr<PoolLease>> lease_on(std::shared_ptr<ConnectionPool> pool, std::string name) {
  const auto target = named(std::move(name));
  const PoolKey key = pool_key_for_target(std::nullopt, target);
  auto checking_out = pool->checkout(key, target);
  co_return co_await std::move(checking_out);
}

class RuntimeShutdown : public ::testing::Test {
 protected:
  RuntimeShutdown() : runtime_(test::make_runtime(test::catalog_of({test::server("a", "1")}))) {
    runtime_.pool = test::offline_pool();
    runtime_.management_pool = test::offline_pool();
    runtime_.maintenance_resident = test::offline_pool();
    runtime_.maintenance_temporary = test::offline_pool();
  }

  // The sessions belong to this io_context, which outlives the pools' use.
  template <typename Body>
  void drive(Body body) {
    std::exception_ptr failure;
    asio::co_spawn(io_, body(), [&](std::exception_ptr e) { failure = e; });
    io_.restart();
    io_.run();
    if (failure) std::rethrow_exception(failure);
  }

  asio::io_context io_;
  SshRuntime runtime_;
};

TEST_F(RuntimeShutdown, OwnerStopsCommandsAndBackgroundWorkThenEmptiesThePools) {
  std::atomic<int> stops{0};
  runtime_.stop_hooks->set_stop_active_commands([&stops]() -> asio::awaitable<void> {
    ++stops;
    co_return;
  });
  drive([&]() -> asio::awaitable<void> {
    auto starting = ssh_runtime_start_background(runtime_);
    co_await std::move(starting);
    EXPECT_TRUE(runtime_.pool_maintenance->started());
    for (const auto& pool : {runtime_.pool, runtime_.management_pool, runtime_.maintenance_resident,
                             runtime_.maintenance_temporary}) {
      auto leasing = lease_on(pool, "a");
      auto lease = co_await std::move(leasing);
    }
    auto shutting = ssh_runtime_shutdown(runtime_);
    co_await std::move(shutting);
  });
  EXPECT_EQ(stops.load(), 1);
  EXPECT_FALSE(runtime_.pool_maintenance->started());
  EXPECT_EQ(runtime_.pool->size(), 0u);
  EXPECT_EQ(runtime_.management_pool->size(), 0u);
  EXPECT_EQ(runtime_.maintenance_resident->size(), 0u);
  EXPECT_EQ(runtime_.maintenance_temporary->size(), 1u);  // the chain's second pool is left alone
}

TEST_F(RuntimeShutdown, CommandsThatKeepRunningDelayTheShutdownOnlyUpToTheLimit) {
  runtime_.stop_hooks->set_stop_active_commands([]() -> asio::awaitable<void> {
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(asio::use_awaitable);
  });
  fernquill::test::LogCapture log;
  ShutdownLimits limits;
  limits.command_grace = std::chrono::milliseconds(50);
  drive([&]() -> asio::awaitable<void> {
    auto leasing = lease_on(runtime_.pool, "a");
    { auto lease = co_await std::move(leasing); }
    auto shutting = ssh_runtime_shutdown(runtime_, limits);
    co_await std::move(shutting);
  });
  EXPECT_TRUE(log.contains("commands were still being stopped when the SSH sessions closed"));
  EXPECT_EQ(runtime_.pool->size(), 0u);
}

TEST_F(RuntimeShutdown, DerivedInstanceLeavesTheSharedWorkRunning) {
  std::atomic<int> stops{0};
  runtime_.stop_hooks->set_stop_active_commands([&stops]() -> asio::awaitable<void> {
    ++stops;
    co_return;
  });
  const SshRuntime derived = ssh_runtime_derive(runtime_);
  drive([&]() -> asio::awaitable<void> {
    auto starting = ssh_runtime_start_background(runtime_);
    co_await std::move(starting);
    auto nothing = ssh_runtime_start_background(derived);  // starts nothing of its own
    co_await std::move(nothing);
    auto leasing = lease_on(runtime_.pool, "a");
    { auto lease = co_await std::move(leasing); }
    auto shutting = ssh_runtime_shutdown(derived);
    co_await std::move(shutting);
    EXPECT_TRUE(runtime_.pool_maintenance->started());
    EXPECT_EQ(runtime_.pool->size(), 1u);
    auto owner = ssh_runtime_shutdown(runtime_);
    co_await std::move(owner);
  });
  EXPECT_EQ(stops.load(), 1);
}

TEST_F(RuntimeShutdown, QuiesceClosesOnlyWhenNobodyHoldsALease) {
  drive([&]() -> asio::awaitable<void> {
    auto empty = ssh_update_quiesce(runtime_);
    EXPECT_TRUE(co_await std::move(empty));

    // The jump host's only lease comes from the connection through it.
    auto leasing = lease_on(runtime_.pool, "inner via jump");
    auto lease = co_await std::move(leasing);
    EXPECT_EQ(runtime_.pool->size(), 2u);
    auto busy = ssh_update_quiesce(runtime_);
    EXPECT_FALSE(co_await std::move(busy));
    auto still = lease->connection().probe();
    EXPECT_TRUE(co_await std::move(still));

    const auto connection = lease->shared_connection();
    lease.reset();
    auto idle = ssh_update_quiesce(runtime_);
    EXPECT_TRUE(co_await std::move(idle));
    auto closed = connection->probe();
    EXPECT_FALSE(co_await std::move(closed));
  });
}

}  // namespace
}  // namespace fernquill::ssh
