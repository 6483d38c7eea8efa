#include "async/rw_lock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "async/errors.h"
#include "async/mutex.h"
#include "harness.h"

namespace fernquill::async {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using test::Spawned;

// Records the order in which coroutines get the lock and how many readers
// held it at that moment.
struct Journal {
  std::vector<std::string> entered;
  std::vector<std::size_t> readers_at_entry;
};

awaitable<void> reader(AsyncRwLock& lock, Journal& journal, std::string name, int hold_yields = 2) {
  auto guard = co_await lock.read();
  journal.entered.push_back(name);
  journal.readers_at_entry.push_back(lock.readers());
  for (int i = 0; i < hold_yields; ++i) co_await test::yield();
}

awaitable<void> writer(AsyncRwLock& lock, Journal& journal, std::string name, int hold_yields = 2) {
  auto guard = co_await lock.write();
  journal.entered.push_back(name);
  journal.readers_at_entry.push_back(lock.readers());
  EXPECT_TRUE(lock.writer_active());
  for (int i = 0; i < hold_yields; ++i) co_await test::yield();
}

TEST(AsyncRwLock, AdmitsInArrivalOrderWithAdjacentReadersTogether) {
  boost::asio::io_context io;
  AsyncRwLock lock;
  Journal journal;
  auto held = lock.try_write();
  ASSERT_TRUE(held);

  std::vector<std::unique_ptr<Spawned>> tasks;
  auto start = [&](awaitable<void> body) {
    tasks.push_back(std::make_unique<Spawned>());
    test::spawn(io, *tasks.back(), std::move(body));
    test::settle(io);
  };
  start(reader(lock, journal, "r1"));
  start(reader(lock, journal, "r2"));
  start(writer(lock, journal, "w3"));
  start(reader(lock, journal, "r4"));
  start(reader(lock, journal, "r5"));
  start(writer(lock, journal, "w6"));
  start(reader(lock, journal, "r7"));
  EXPECT_EQ(lock.waiting(), 7u);
  EXPECT_TRUE(journal.entered.empty());

  held->release();
  io.run();

  EXPECT_EQ(journal.entered, (std::vector<std::string>{"r1", "r2", "w3", "r4", "r5", "w6", "r7"}));
  // r2 and r5 entered while their queue neighbour still held the lock.
  EXPECT_EQ(journal.readers_at_entry, (std::vector<std::size_t>{2, 2, 0, 2, 2, 0, 1}));
  for (auto& task : tasks) {
    EXPECT_TRUE(task->done);
    EXPECT_FALSE(task->error);
  }
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_FALSE(lock.writer_active());
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReadersAndTryCalls) {
  boost::asio::io_context io;
  AsyncRwLock lock;
  Journal journal;
  auto first_reader = lock.try_read();
  ASSERT_TRUE(first_reader);
  EXPECT_TRUE(lock.try_read());  // no one waits: readers share

  Spawned w, r;
  test::spawn(io, w, writer(lock, journal, "w"));
  test::settle(io);
  EXPECT_FALSE(lock.try_read()) << "a reader must not pass a waiting writer";
  EXPECT_FALSE(lock.try_write());
  test::spawn(io, r, reader(lock, journal, "r"));
  test::settle(io);
  EXPECT_EQ(lock.waiting(), 2u);

  first_reader.reset();
  io.run();
  EXPECT_EQ(journal.entered, (std::vector<std::string>{"w", "r"}));
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLock, CancelledWaiterLeavesQueueAndOthersKeepOrder) {
  boost::asio::io_context io;
  AsyncRwLock lock;
  Journal journal;
  auto held = lock.try_write();

  Spawned r1, w2, r3, w4;
  test::spawn(io, r1, reader(lock, journal, "r1"));
  test::spawn(io, w2, writer(lock, journal, "w2"));
  test::spawn(io, r3, reader(lock, journal, "r3"));
  test::spawn(io, w4, writer(lock, journal, "w4"));
  test::settle(io);
  ASSERT_EQ(lock.waiting(), 4u);

  w2.cancel();
  test::settle(io);
  ASSERT_TRUE(w2.done);
  ASSERT_TRUE(w2.error);
  EXPECT_TRUE(is_cancelled(w2.error));
  EXPECT_EQ(lock.waiting(), 3u);

  held->release();
  io.run();
  // With w2 gone, r1 and r3 are neighbours and enter together; w4 follows.
  EXPECT_EQ(journal.entered, (std::vector<std::string>{"r1", "r3", "w4"}));
  EXPECT_EQ(journal.readers_at_entry, (std::vector<std::size_t>{2, 2, 0}));
}

TEST(AsyncRwLock, CancellingTheHeadWriterAdmitsReadersBehindIt) {
  boost::asio::io_context io;
  AsyncRwLock lock;
  Journal journal;
  auto held = lock.try_read();

  Spawned w, r;
  test::spawn(io, w, writer(lock, journal, "w"));
  test::spawn(io, r, reader(lock, journal, "r", 0));
  test::settle(io);
  EXPECT_TRUE(journal.entered.empty());

  w.cancel();
  io.run();
  EXPECT_EQ(journal.entered, (std::vector<std::string>{"r"})) << "the reader must not wait for the held read guard";
  EXPECT_TRUE(r.done);
  EXPECT_EQ(lock.readers(), 1u);
}

TEST(AsyncRwLock, GuardsAreReleasedWhenCoroutinesAreDestroyed) {
  AsyncRwLock lock;  // outlives the io_context below
  {
    boost::asio::io_context io;
    Spawned holder;
    // Holds the write lock and never resumes: destroyed with the io_context.
    test::spawn(io, holder, [](AsyncRwLock& l) -> awaitable<void> {
      auto guard = co_await l.write();
      boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(use_awaitable);
    }(lock));
    test::settle(io);
    EXPECT_TRUE(lock.writer_active());
  }
  EXPECT_FALSE(lock.writer_active());

  // A grant posted to a coroutine that never runs again is given back too.
  auto held = lock.try_write();
  {
    boost::asio::io_context io;
    Spawned waiter;
    Journal journal;
    test::spawn(io, waiter, reader(lock, journal, "never"));
    test::settle(io);
    EXPECT_EQ(lock.waiting(), 1u);
    held->release();  // grants the reader by posting to io, which never runs it
    EXPECT_EQ(lock.readers(), 1u);
  }
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncRwLock, DestroyingTheLockFailsItsWaitersAndGuardsOutliveIt) {
  boost::asio::io_context io;
  Spawned waiter;
  std::optional<AsyncRwLock::WriteGuard> held;
  {
    AsyncRwLock lock;
    held = lock.try_write();
    Journal journal;
    test::spawn(io, waiter, reader(lock, journal, "r"));
    test::settle(io);
  }
  io.run();
  ASSERT_TRUE(waiter.error);
  EXPECT_TRUE(is_cancelled(waiter.error));
  held.reset();  // releases into the state the guard still owns
}

TEST(AsyncRwLock, ManyCoroutinesOnSeveralThreadsKeepExclusion) {
  constexpr int workers = 24;
  constexpr int rounds = 150;
  boost::asio::io_context io;
  AsyncRwLock lock;
  std::atomic<int> readers{0}, writers{0}, violations{0}, finished{0};
  std::atomic<long> shared_value{0};

  for (int w = 0; w < workers; ++w) {
    auto strand = boost::asio::make_strand(io);
    boost::asio::co_spawn(
        strand,
        [&, w]() -> awaitable<void> {
          for (int i = 0; i < rounds; ++i) {
            if ((i + w) % 4 == 0) {
              auto guard = co_await lock.write();
              if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
              long before = shared_value.load();
              co_await test::yield();
              shared_value.store(before + 1);
              writers.fetch_sub(1);
            } else {
              auto guard = co_await lock.read();
              readers.fetch_add(1);
              if (writers.load() != 0) ++violations;
              co_await test::yield();
              readers.fetch_sub(1);
            }
          }
          ++finished;
        },
        boost::asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(finished.load(), workers);
  EXPECT_EQ(violations.load(), 0);
  long expected_writes = 0;
  for (int w = 0; w < workers; ++w)
    for (int i = 0; i < rounds; ++i) expected_writes += ((i + w) % 4 == 0) ? 1 : 0;
  EXPECT_EQ(shared_value.load(), expected_writes);
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_FALSE(lock.writer_active());
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(AsyncMutex, SerialisesHoldersInArrivalOrder) {
  boost::asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  std::vector<std::unique_ptr<Spawned>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(std::make_unique<Spawned>());
    test::spawn(io, *tasks.back(), [](AsyncMutex& m, std::vector<int>& out, int id) -> awaitable<void> {
      auto guard = co_await m.lock();
      out.push_back(id);
      EXPECT_FALSE(m.try_lock());
      co_await test::yield();
    }(mutex, order, i));
    test::settle(io);
  }
  EXPECT_EQ(mutex.waiting(), 5u);
  held.reset();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(mutex.locked());
}

}  // namespace
}  // namespace fernquill::async
