#include <gtest/gtest.h>

#include "pool_fixture.h"
#include "ssh/pool/runtime_pool_status.h"

namespace fernquill::ssh {
namespace {

using StatusTest = pool_bench::PoolFixture;

TEST_F(StatusTest, ListsSortedWithIdleTimeAndLiveness) {
  auto clock = std::make_shared<base::ManualClock>();
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr, clock);
  EXPECT_TRUE(run(pool->status_list()).empty());

  auto web_b = checkout(*pool, "web-b");
  checkout(*pool, "db");
  kill(checkout(*pool, "web-a")->connection().shared_from_this());
  clock->advance(std::chrono::milliseconds(2999));

  const auto statuses = run(pool->status_list());
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].server, "db");
  EXPECT_EQ(statuses[1].server, "web-a");
  EXPECT_EQ(statuses[2].server, "web-b");
  EXPECT_EQ(statuses[0].idle_seconds, 2u);
  EXPECT_TRUE(statuses[0].alive);
  EXPECT_FALSE(statuses[1].alive);
  EXPECT_EQ(statuses[2].active_leases, 1u);
  EXPECT_EQ(statuses[2].successful_handshakes, 1u);
  EXPECT_EQ(statuses[2].connection_id, web_b->connection().id());

  // A release stamped after the listing's clock reading shows no idle time.
  clock->advance(std::chrono::seconds(10));
  web_b.reset();
  clock->set_wall(clock->wall_now() - std::chrono::seconds(10));
  EXPECT_EQ(run(pool->status_list())[2].idle_seconds, 0u);
}

TEST_F(StatusTest, ScopedListingAndRuntimeDisconnect) {
  SshRuntime runtime;
  runtime.owner_scope = ScopeId{7};
  runtime.pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  runtime.management_pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  checkout_key(*runtime.pool, key_for("mine", ScopeId{7}));
  checkout_key(*runtime.pool, key_for("other", ScopeId{8}));
  checkout_key(*runtime.pool, key_for("unscoped"));
  checkout_key(*runtime.management_pool, key_for("managed", ScopeId{7}));

  const auto statuses = run(runtime_ssh_pool_status(runtime));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].server, "mine");
  runtime.owner_scope.reset();
  EXPECT_EQ(run(runtime_ssh_pool_status(runtime)).size(), 3u);
  runtime.owner_scope = ScopeId{7};

  EXPECT_TRUE(run(runtime_disconnect_server(runtime, "managed")));
  EXPECT_EQ(runtime.management_pool->size(), 0u);
  EXPECT_FALSE(run(runtime_disconnect_server(runtime, "nowhere")));
  EXPECT_FALSE(run(runtime_disconnect_server(runtime, "other")));  // another scope
  EXPECT_TRUE(run(runtime_disconnect_server(runtime, "MINE")));
  EXPECT_EQ(runtime.pool->size(), 2u);
}

}  // namespace
}  // namespace fernquill::ssh
