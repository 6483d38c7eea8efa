#include "async/semaphore.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "async/errors.h"
#include "harness.h"

namespace fernquill::async {
namespace {

using boost::asio::awaitable;
using test::Spawned;
using Permit = AsyncSemaphore::Permit;

// Waiters that take a permit, note their name and keep the permit until the
// test drops it.
struct Takers {
  Takers(boost::asio::io_context& context, std::size_t capacity) : io(context), semaphore(capacity) {}

  boost::asio::io_context& io;
  AsyncSemaphore semaphore;
  std::vector<int> granted;
  std::vector<Permit> held;
  std::vector<std::unique_ptr<Spawned>> tasks;

  Spawned& start(int id) {
    tasks.push_back(std::make_unique<Spawned>());
    test::spawn(io, *tasks.back(), [](Takers& self, int me) -> awaitable<void> {
      auto permit = co_await self.semaphore.acquire();
      self.granted.push_back(me);
      self.held.push_back(std::move(permit));
    }(*this, id));
    test::settle(io);
    return *tasks.back();
  }
};

TEST(AsyncSemaphore, GrantsInRequestOrderAndTryAcquireNeverPassesAWaiter) {
  boost::asio::io_context io;
  Takers t(io, 1);
  auto first = t.semaphore.try_acquire();
  ASSERT_TRUE(first);
  for (int id = 1; id <= 3; ++id) t.start(id);
  EXPECT_EQ(t.semaphore.waiting(), 3u);
  EXPECT_FALSE(t.semaphore.try_acquire());

  first->release();
  test::settle(io);
  EXPECT_EQ(t.granted, (std::vector<int>{1}));
  t.semaphore.set_capacity(3);  // raising admits the rest at once, in order
  test::settle(io);
  EXPECT_EQ(t.granted, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t.semaphore.in_use(), 3u);
  t.held.clear();
  EXPECT_EQ(t.semaphore.in_use(), 0u);
  EXPECT_EQ(t.semaphore.available(), 3u);
}

TEST(AsyncSemaphore, LoweringCapacityKeepsHeldPermitsAndStopsNewOnes) {
  boost::asio::io_context io;
  Takers t(io, 3);
  auto a = t.semaphore.try_acquire();
  auto b = t.semaphore.try_acquire();
  auto c = t.semaphore.try_acquire();
  t.semaphore.set_capacity(1);
  EXPECT_EQ(t.semaphore.in_use(), 3u);
  EXPECT_EQ(t.semaphore.available(), 0u);
  t.start(1);

  a.reset();
  b.reset();
  test::settle(io);
  EXPECT_TRUE(t.granted.empty()) << "in use (1) has not fallen below the capacity (1)";
  c.reset();
  test::settle(io);
  EXPECT_EQ(t.granted, (std::vector<int>{1}));
  EXPECT_EQ(t.semaphore.in_use(), 1u);
}

TEST(AsyncSemaphore, PermitsReturnToTheCounterTheyCameFrom) {
  AsyncSemaphore budget(2);
  auto old_permit = budget.try_acquire();
  ASSERT_TRUE(old_permit);
  AsyncSemaphore old_budget = budget;  // a copy is the same counter
  EXPECT_TRUE(old_permit->belongs_to(old_budget));

  budget = AsyncSemaphore(2);  // a fresh counter replaces the old one
  EXPECT_FALSE(old_permit->belongs_to(budget));
  auto new_permit = budget.try_acquire();
  EXPECT_EQ(budget.in_use(), 1u);

  old_permit.reset();
  EXPECT_EQ(budget.in_use(), 1u) << "the old permit must not free a slot of the new counter";
  EXPECT_EQ(old_budget.in_use(), 0u);

  // A permit may outlive every handle of its semaphore.
  std::optional<Permit> orphan;
  {
    AsyncSemaphore gone(1);
    orphan = gone.try_acquire();
  }
  orphan.reset();
}

TEST(AsyncSemaphore, ForgetDestroysThePermitAndShrinksTheCounter) {
  AsyncSemaphore semaphore(3);
  auto a = semaphore.try_acquire();
  auto b = semaphore.try_acquire();
  a->forget();
  EXPECT_FALSE(*a);
  EXPECT_EQ(semaphore.capacity(), 2u);
  EXPECT_EQ(semaphore.in_use(), 1u);
  EXPECT_EQ(semaphore.available(), 1u);
  b.reset();
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(AsyncSemaphore, CancelledWaiterLeavesTheQueue) {
  boost::asio::io_context io;
  Takers t(io, 0);
  t.start(1);
  auto& second = t.start(2);
  t.start(3);
  second.cancel();
  test::settle(io);
  ASSERT_TRUE(second.done);
  EXPECT_TRUE(is_cancelled(second.error));
  EXPECT_EQ(t.semaphore.waiting(), 2u);

  t.semaphore.set_capacity(2);
  test::settle(io);
  EXPECT_EQ(t.granted, (std::vector<int>{1, 3}));
  EXPECT_EQ(t.semaphore.in_use(), 2u);
}

TEST(AsyncSemaphore, CloseFailsWaitersAndLaterAcquires) {
  boost::asio::io_context io;
  Takers t(io, 1);
  auto held = t.semaphore.try_acquire();
  auto& w1 = t.start(1);
  auto& w2 = t.start(2);
  t.semaphore.close();
  test::settle(io);
  for (auto* waiter : {&w1, &w2}) {
    ASSERT_TRUE(waiter->done);
    ASSERT_TRUE(waiter->error);
    try {
      std::rethrow_exception(waiter->error);
    } catch (const base::Error& e) {
      EXPECT_TRUE(is_closed(e)) << e.full();
      EXPECT_EQ(e.message(), "semaphore was closed");
    }
  }
  EXPECT_TRUE(t.semaphore.is_closed());
  EXPECT_THROW(t.semaphore.try_acquire(), base::Error);
  auto& late = t.start(3);
  test::settle(io);
  EXPECT_TRUE(late.done);
  ASSERT_TRUE(late.error);
  held.reset();  // a held permit still returns quietly
  EXPECT_EQ(t.semaphore.in_use(), 0u);
  EXPECT_TRUE(t.granted.empty());
}

TEST(AsyncSemaphore, ManyCoroutinesOnSeveralThreadsWhileCapacityChanges) {
  constexpr int workers = 24;
  constexpr int rounds = 100;
  constexpr int max_capacity = 4;
  boost::asio::io_context io;
  AsyncSemaphore semaphore(2);
  std::atomic<int> holding{0}, peak{0}, finished{0};

  for (int w = 0; w < workers; ++w) {
    boost::asio::co_spawn(
        boost::asio::make_strand(io),
        [&]() -> awaitable<void> {
          for (int i = 0; i < rounds; ++i) {
            auto permit = co_await semaphore.acquire();
            int now = holding.fetch_add(1) + 1;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            co_await test::yield();
            holding.fetch_sub(1);
          }
          ++finished;
        },
        boost::asio::detached);
  }
  boost::asio::co_spawn(
      boost::asio::make_strand(io),
      [&]() -> awaitable<void> {
        for (int i = 0; finished.load() < workers; ++i) {
          semaphore.set_capacity(static_cast<std::size_t>(1 + i % max_capacity));
          co_await test::yield();
        }
      },
      boost::asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(finished.load(), workers);
  EXPECT_LE(peak.load(), max_capacity);
  EXPECT_EQ(semaphore.in_use(), 0u);
  EXPECT_EQ(semaphore.waiting(), 0u);
}

}  // namespace
}  // namespace fernquill::async
