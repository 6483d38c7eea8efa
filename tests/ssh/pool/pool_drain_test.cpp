#include <gtest/gtest.h>

#include "pool_fixture.h"
#include "ssh/pool/pool_close_all.h"

namespace fernquill::ssh {
namespace {

using DrainTest = pool_bench::PoolFixture;

TEST_F(DrainTest, DrainRetiresAndClosesEvenLeasedConnections) {
  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  run(pool->drain(SessionEndCause::drained));  // empty: nothing to do

  auto held = checkout(*pool, "web");
  checkout(*pool, "db");
  const auto held_session = session_of(held);
  run(pool->drain(SessionEndCause::drained));
  EXPECT_EQ(pool->size(), 0u);
  EXPECT_TRUE(held->connection().retired());
  EXPECT_FALSE(held_session->alive());

  // The pool stays usable.
  auto fresh = checkout(*pool, "web");
  EXPECT_NE(&fresh->connection(), &held->connection());
  EXPECT_TRUE(session_of(fresh)->alive());
}

TEST_F(DrainTest, CloseAllClosesEveryConnectionConcurrently) {
  EXPECT_TRUE(run(pool_close_all({}, SessionEndCause::requested)).empty());

  auto pool = ConnectionPool::create(16, false, counting_connector(std::chrono::milliseconds(1)), nullptr);
  std::vector<std::shared_ptr<PooledConnection>> connections;
  std::vector<std::shared_ptr<NativeSession>> sessions;
  for (const char* name : {"a", "b", "c"}) {
    auto lease = checkout(*pool, name);
    sessions.push_back(session_of(lease));
    connections.push_back(lease->connection().shared_from_this());
  }
  const auto failures = run(pool_close_all(connections, SessionEndCause::requested));
  EXPECT_TRUE(failures.empty());
  for (const auto& session : sessions) EXPECT_FALSE(session->alive());
  for (const auto& connection : connections) EXPECT_FALSE(run(connection->probe()));
}

}  // namespace
}  // namespace fernquill::ssh
