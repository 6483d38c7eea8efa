#include <cstdlib>

#include <gtest/gtest.h>

#include "base/log.h"
#include "pool_fixture.h"
#include "ssh/pool/maintenance/pool_maintenance.h"
#include "support/log_capture.h"

namespace fernquill::ssh {
namespace {

using CleanIdleTest = pool_bench::PoolFixture;

TEST_F(CleanIdleTest, RemovesOnlyUnheldConnectionsPastTheLimitOrDead) {
  auto clock = std::make_shared<base::ManualClock>();
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr, clock);
  EXPECT_EQ(run(pool->clean_idle()), 0u);  // empty pool

  auto at_limit = checkout(*pool, "at-limit");
  auto past_limit = checkout(*pool, "past-limit");
  auto held = checkout(*pool, "held");
  auto dead = checkout(*pool, "dead");
  auto future = checkout(*pool, "future");
  const auto at_limit_connection = at_limit->connection().shared_from_this();
  const auto past_limit_connection = past_limit->connection().shared_from_this();
  const auto dead_connection = dead->connection().shared_from_this();
  kill(held->connection().shared_from_this());
  kill(dead_connection);

  // Released at different moments, then the clock is read at one instant.
  past_limit.reset();
  clock->advance(std::chrono::milliseconds(1));
  at_limit.reset();
  dead.reset();
  clock->advance(std::chrono::milliseconds(1800000));
  // A release stamped later than now (the clock went back meanwhile).
  clock->advance(std::chrono::hours(1));
  future.reset();
  clock->set_wall(clock->wall_now() - std::chrono::hours(1));

  EXPECT_EQ(run(pool->clean_idle()), 2u);
  EXPECT_EQ(pool->size(), 3u);
  EXPECT_TRUE(past_limit_connection->retired());
  EXPECT_TRUE(dead_connection->retired());
  EXPECT_FALSE(at_limit_connection->retired());
  EXPECT_FALSE(run(past_limit_connection->probe()));

  // A held connection stays however old and broken it is; released, it goes.
  clock->advance(std::chrono::hours(5));
  EXPECT_EQ(run(pool->clean_idle()), 2u);  // at-limit and future are now idle too
  held.reset();
  EXPECT_EQ(run(pool->clean_idle()), 1u);
  EXPECT_EQ(pool->size(), 0u);
}

TEST_F(CleanIdleTest, ConcurrentPassesRemoveEachConnectionOnce) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  for (const char* name : {"a", "b", "c", "d"}) kill(checkout(*pool, name)->connection().shared_from_this());
  auto first = asio::co_spawn(io_, pool->clean_idle(), asio::use_future);
  auto second = asio::co_spawn(io_, pool->clean_idle(), asio::use_future);
  EXPECT_EQ(first.get() + second.get(), 4u);
}

class MaintenanceTest : public pool_bench::PoolFixture {
 protected:
  static void SetUpTestSuite() {
    ::setenv("SPDLOG_LEVEL", "info,fernquill::ssh::pool=debug", 1);
    log::init_from_environment();
  }
};

TEST_F(MaintenanceTest, TicksCleanBothPoolsAndStopEndsTheTask) {
  test::LogCapture capture;
  auto ordinary = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  auto management = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  checkout(*ordinary, "kept");
  for (const char* name : {"a", "b", "c"}) kill(checkout(*ordinary, name)->connection().shared_from_this());
  kill(checkout(*management, "m")->connection().shared_from_this());

  SshRuntime runtime;
  runtime.pool = ordinary;
  runtime.management_pool = management;
  PoolMaintenance maintenance(true, std::chrono::milliseconds(50));
  run(pool_spawn_maintenance(runtime, maintenance, io_.get_executor()));
  run(pool_spawn_maintenance(runtime, maintenance, io_.get_executor()));  // still one task
  EXPECT_TRUE(maintenance.started());
  EXPECT_TRUE(eventually([&] { return ordinary->size() == 1u && management->size() == 0u; }));
  EXPECT_TRUE(eventually([&] { return capture.contains("automatically cleaned idle/dead SSH pool connections"); }));

  // A later death is picked up by a later tick.
  kill(checkout(*ordinary, "late")->connection().shared_from_this());
  EXPECT_TRUE(eventually([&] { return ordinary->size() == 1u; }));

  run(maintenance.stop());
  EXPECT_FALSE(maintenance.started());
  EXPECT_TRUE(maintenance.shutdown_token().is_cancelled());
  kill(checkout(*ordinary, "after-stop")->connection().shared_from_this());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ordinary->size(), 2u);

  std::size_t events = 0;
  for (const auto& line : capture.lines()) {
    if (line.find("cleaned=") != std::string::npos) ++events;
  }
  EXPECT_GE(events, 2u);
  EXPECT_TRUE(capture.contains("cleaned=4"));
}

TEST_F(MaintenanceTest, SwitchedOffStartsNothing) {
  auto ordinary = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  kill(checkout(*ordinary, "a")->connection().shared_from_this());
  PoolMaintenance maintenance(false, std::chrono::milliseconds(10));
  run(maintenance.spawn(io_.get_executor(), ordinary, nullptr));
  EXPECT_FALSE(maintenance.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ordinary->size(), 1u);
  run(maintenance.stop());
}

}  // namespace
}  // namespace fernquill::ssh
