#include <gtest/gtest.h>

#include "pool_fixture.h"
#include "ssh/runtime/connection_retirement.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {
namespace {

using RetirementTest = pool_bench::PoolFixture;

TEST_F(RetirementTest, RetiringAServerTakesItsJumpConnectionsButNotOthers) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  auto web = checkout_key(*pool, key_for("web"));
  auto jump_for_web = checkout_key(*pool, key_for("bastion", std::nullopt, "web"));
  auto jump_for_db = checkout_key(*pool, key_for("bastion", std::nullopt, "db"));
  auto db = checkout_key(*pool, key_for("db"));
  const auto web_session = session_of(web);
  const auto jump_web_session = session_of(jump_for_web);
  const auto jump_db_session = session_of(jump_for_db);
  const auto db_session = session_of(db);
  web.reset();
  jump_for_web.reset();
  jump_for_db.reset();
  db.reset();

  EXPECT_TRUE(run(pool->retire_server_name(" WEB ")));
  EXPECT_EQ(pool->size(), 2u);
  EXPECT_FALSE(web_session->alive());
  EXPECT_FALSE(jump_web_session->alive());
  EXPECT_TRUE(jump_db_session->alive());
  EXPECT_TRUE(db_session->alive());
  EXPECT_FALSE(run(pool->retire_server_name("web")));
}

TEST_F(RetirementTest, BusyConnectionKeepsWorkingUntilItsLastLeaseEnds) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  auto held = checkout(*pool, "web");
  const auto old_session = session_of(held);

  EXPECT_TRUE(run(pool->retire_server_name("web")));
  EXPECT_TRUE(held->connection().retired());
  EXPECT_TRUE(old_session->alive());

  // A new caller meanwhile gets a new connection.
  auto fresh = checkout(*pool, "web");
  EXPECT_NE(&fresh->connection(), &held->connection());
  EXPECT_EQ(connects_.load(), 2);

  held.reset();
  EXPECT_TRUE(eventually([&] { return !old_session->alive(); }));
  EXPECT_TRUE(session_of(fresh)->alive());
}

TEST_F(RetirementTest, RetiringRoutesLeavesOrdinaryServers) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  checkout_key(*pool, key_for("@route/office"));
  checkout_key(*pool, key_for("@node-hop/n1"));
  checkout_key(*pool, key_for("bastion", std::nullopt, "@route/office"));
  checkout_key(*pool, key_for("bastion", std::nullopt, "web"));
  checkout_key(*pool, key_for("web"));
  EXPECT_TRUE(run(pool->retire_routes()));
  EXPECT_EQ(pool->size(), 2u);
  EXPECT_FALSE(run(pool->retire_routes()));
}

TEST_F(RetirementTest, DisconnectClosesAtOnceWithinTheScope) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  const ScopeId mine{1};
  const ScopeId theirs{2};
  auto held = checkout_key(*pool, key_for("web", mine));
  auto other = checkout_key(*pool, key_for("web", theirs));

  EXPECT_FALSE(run(pool->disconnect_server("db", std::nullopt)));
  EXPECT_TRUE(run(pool->disconnect_server("Web", mine)));
  // The holder is not waited for: its session is gone at once.
  EXPECT_TRUE(held->connection().retired());
  EXPECT_FALSE(run(held->connection().probe()));
  EXPECT_TRUE(run(other->connection().probe()));
  EXPECT_EQ(pool->size(), 1u);
  EXPECT_TRUE(run(pool->disconnect_server("web", std::nullopt)));
  EXPECT_EQ(pool->size(), 0u);
}

TEST_F(RetirementTest, RuntimeSeamsRetireInTheirPools) {
  SshRuntime runtime;
  runtime.pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  runtime.management_pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  for (const auto& pool : {runtime.pool, runtime.management_pool}) {
    checkout(*pool, "@route/office");
    checkout(*pool, "web");
    checkout(*pool, "db");
  }
  run(retire_routed_connections(runtime));
  EXPECT_EQ(runtime.pool->size(), 2u);
  EXPECT_EQ(runtime.management_pool->size(), 2u);

  run(retire_server_connections_main(runtime, {"WEB", "db"}));
  EXPECT_EQ(runtime.pool->size(), 0u);
  EXPECT_EQ(runtime.management_pool->size(), 2u);  // only the main pool
}

}  // namespace
}  // namespace fernquill::ssh
