#include "async/timeout.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "async/cancellation.h"
#include "async/errors.h"
#include "async/mutex.h"
#include "async/rw_lock.h"
#include "async/semaphore.h"
#include "harness.h"

namespace fernquill::async {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// Expects `body` to fail with a base::Error of `kind`.
template <typename T>
void expect_error(boost::asio::io_context& io, awaitable<T> body, base::ErrorKind kind) {
  try {
    test::run(io, std::move(body));
    ADD_FAILURE() << "no error";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.kind(), kind) << e.full();
  }
}

TEST(Timeout, SleepWaitsAndReportsCancellation) {
  boost::asio::io_context io;
  auto start = Clock::now();
  test::run(io, sleep_for(15ms));
  EXPECT_GE(Clock::now() - start, 15ms);

  test::Spawned sleeper;
  test::spawn(io, sleeper, sleep_for(1h));
  test::settle(io);
  sleeper.cancel();
  io.run();
  ASSERT_TRUE(sleeper.error);
  try {
    std::rethrow_exception(sleeper.error);
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "operation was cancelled");
    EXPECT_EQ(e.kind(), base::ErrorKind::interrupted);
  }
}

TEST(Timeout, ReturnsTheResultWhenInTimeAndAnErrorAtOnceWhenNot) {
  boost::asio::io_context io;
  AsyncSemaphore semaphore(1);

  auto permit = test::run(io, with_timeout(semaphore.acquire(), 10s));
  EXPECT_TRUE(permit.belongs_to(semaphore));

  // The semaphore is exhausted now: the wait is cut after the limit.
  auto start = Clock::now();
  try {
    test::run(io, with_timeout(semaphore.acquire(), 20ms));
    ADD_FAILURE() << "acquired a permit that was not free";
  } catch (const base::Error& e) {
    EXPECT_TRUE(is_timeout(e));
    EXPECT_EQ(e.message(), "operation timed out after 20 ms");
  }
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(semaphore.waiting(), 0u) << "the timed-out waiter must leave the queue";

  AsyncRwLock lock;
  auto held = lock.try_write();
  expect_error(io, with_timeout(lock.read(), 5ms), base::ErrorKind::timed_out);
  EXPECT_EQ(lock.waiting(), 0u);
  test::run(io, with_timeout(sleep_for(1ms), 10s));  // void operations too
}

TEST(Timeout, LateSuccessIsDroppedAndItsPermitReturned) {
  boost::asio::io_context io;
  AsyncSemaphore semaphore(1);
  // Takes the permit at once, then finishes 30 ms later ignoring the
  // cancellation that the timeout sends.
  auto stubborn = [](AsyncSemaphore s) -> awaitable<AsyncSemaphore::Permit> {
    auto permit = co_await s.acquire();
    co_await boost::asio::this_coro::reset_cancellation_state(
        [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 30ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return permit;
  };
  auto start = Clock::now();
  expect_error(io, with_timeout(stubborn(semaphore), 5ms), base::ErrorKind::timed_out);
  EXPECT_GE(Clock::now() - start, 30ms) << "the operation is waited for before the timeout is reported";
  EXPECT_EQ(semaphore.in_use(), 0u);
}

TEST(Timeout, CancellingTheCallerIsNotATimeout) {
  boost::asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  test::Spawned caller;
  test::spawn(io, caller, [](AsyncMutex& m) -> awaitable<void> {
    auto guard = co_await with_timeout(m.lock(), 1h);
  }(mutex));
  test::settle(io);
  caller.cancel();
  io.run();
  ASSERT_TRUE(caller.error);
  EXPECT_TRUE(is_cancelled(caller.error));
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(Cancellation, SourceCancelsEveryWaitFromAnyThread) {
  boost::asio::io_context io;
  CancellationSource source;
  AsyncRwLock lock;
  auto held = lock.try_write();
  std::atomic<int> cancelled{0};
  auto waiter = [&](int kind) -> awaitable<void> {
    try {
      if (kind == 0) co_await with_cancellation(sleep_for(1h), source.token());
      if (kind == 1) co_await with_cancellation(lock.read(), source.token());
      if (kind == 2) co_await source.token().wait();
      if (kind == 2) ++cancelled;  // the plain wait simply ends
    } catch (const std::exception& e) {
      if (is_cancelled(e)) ++cancelled;
    }
  };
  for (int i = 0; i < 9; ++i) boost::asio::co_spawn(boost::asio::make_strand(io), waiter(i % 3), boost::asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { io.run(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(source.is_cancelled());
  std::thread([&] { source.cancel(); }).join();
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(cancelled.load(), 9);
  EXPECT_TRUE(source.token().is_cancelled());
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_FALSE(CancellationToken().is_cancelled());

  // A token cancelled beforehand stops the operation before it starts.
  bool ran = false;
  auto body = [&]() -> awaitable<void> {
    ran = true;
    co_return;
  };
  io.restart();
  expect_error(io, with_cancellation(body(), source.token()), base::ErrorKind::interrupted);
  EXPECT_FALSE(ran);
}

TEST(Timeout, ContendedWaitsWithTimeoutsLeaveThePrimitivesConsistent) {
  constexpr int workers = 24;
  constexpr int rounds = 60;
  boost::asio::io_context io;
  AsyncRwLock lock;
  AsyncSemaphore semaphore(2);
  std::atomic<int> timeouts{0}, successes{0}, finished{0}, writers{0}, violations{0};

  for (int w = 0; w < workers; ++w) {
    boost::asio::co_spawn(
        boost::asio::make_strand(io),
        [&, w]() -> awaitable<void> {
          for (int i = 0; i < rounds; ++i) {
            try {
              auto limit = std::chrono::microseconds(100 + 200 * ((i * 7 + w) % 11));
              auto permit = co_await with_timeout(semaphore.acquire(), limit);
              if ((i + w) % 3 == 0) {
                auto guard = co_await with_timeout(lock.write(), limit);
                if (writers.fetch_add(1) != 0) ++violations;
                co_await test::yield();
                writers.fetch_sub(1);
              } else {
                auto guard = co_await with_timeout(lock.read(), limit);
                if (writers.load() != 0) ++violations;
                co_await test::yield();
              }
              ++successes;
            } catch (const std::exception& e) {
              if (is_timeout(e)) ++timeouts;
              else ADD_FAILURE() << e.what();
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
  EXPECT_EQ(successes.load() + timeouts.load(), workers * rounds);
  EXPECT_GT(successes.load(), 0);
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(semaphore.in_use(), 0u);
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(lock.waiting(), 0u);
  EXPECT_EQ(lock.readers(), 0u);
  EXPECT_FALSE(lock.writer_active());
}

}  // namespace
}  // namespace fernquill::async
