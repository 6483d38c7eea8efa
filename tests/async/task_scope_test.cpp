#include "async/task_scope.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "async/errors.h"
#include "async/semaphore.h"
#include "harness.h"

namespace fernquill::async {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

awaitable<void> nap_then_count(Duration nap, std::atomic<int>& done) {
  co_await sleep_for(nap);
  ++done;
}

TEST(TaskScope, JoinWaitsForEveryTaskIncludingFailedOnes) {
  boost::asio::io_context io;
  TaskScope scope(io.get_executor());
  std::atomic<int> done{0};
  scope.spawn(nap_then_count(15ms, done));
  scope.spawn(nap_then_count(5ms, done));
  scope.spawn([]() -> awaitable<void> {
    co_await sleep_for(1ms);
    throw base::Error("task failed on purpose");
  }());
  EXPECT_EQ(scope.running(), 3u);
  test::run(io, scope.join());
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(scope.running(), 0u);
  test::run(io, scope.join());  // nothing running: returns at once
}

TEST(TaskScope, TasksSurviveTheCancellationOfTheirSpawner) {
  boost::asio::io_context io;
  TaskScope scope(io.get_executor());
  std::atomic<int> done{0};
  test::Spawned spawner;
  test::spawn(io, spawner, [](TaskScope& s, std::atomic<int>& d) -> awaitable<void> {
    s.spawn(nap_then_count(10ms, d));
    co_await sleep_for(1h);
  }(scope, done));
  test::settle(io);
  spawner.cancel();
  io.run();
  EXPECT_TRUE(is_cancelled(spawner.error));
  EXPECT_EQ(done.load(), 1);
}

TEST(TaskScope, ShutdownCancelsCooperativeTasksPromptly) {
  boost::asio::io_context io;
  TaskScope scope(io.get_executor());
  AsyncSemaphore empty(0);
  std::atomic<int> cancelled{0};
  auto waits_forever = [&](int kind) -> awaitable<void> {
    try {
      if (kind == 0) co_await sleep_for(1h);
      if (kind == 1) auto permit = co_await empty.acquire();
    } catch (const std::exception& e) {
      if (is_cancelled(e)) ++cancelled;
      throw;
    }
  };
  for (int i = 0; i < 4; ++i) scope.spawn(waits_forever(i % 2));
  test::settle(io);

  auto start = Clock::now();
  EXPECT_EQ(test::run(io, scope.shutdown(5s)), 0u);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(cancelled.load(), 4);
  EXPECT_EQ(empty.waiting(), 0u);
  try {
    scope.spawn(nap_then_count(1ms, cancelled));
    ADD_FAILURE() << "spawn accepted after shutdown";
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "task scope is shut down");
  }
}

TEST(TaskScope, ShutdownAbandonsATaskThatOutlivesTheGrace) {
  boost::asio::io_context io;
  TaskScope scope(io.get_executor());
  std::atomic<bool> stubborn_finished{false};
  std::atomic<int> done{0};
  scope.spawn([](std::atomic<bool>& finished) -> awaitable<void> {
    co_await boost::asio::this_coro::reset_cancellation_state(
        [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 120ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    finished = true;
  }(stubborn_finished));
  scope.spawn(nap_then_count(1h, done));

  std::size_t abandoned = 99;
  auto start = Clock::now();
  Clock::duration shutdown_took{};
  test::run(io, [&]() -> awaitable<void> {
    abandoned = co_await scope.shutdown(20ms);
    shutdown_took = Clock::now() - start;
  }());
  EXPECT_EQ(abandoned, 1u);
  EXPECT_GE(shutdown_took, 20ms);
  EXPECT_EQ(scope.running(), 0u);
  EXPECT_FALSE(stubborn_finished.load()) << "shutdown waited for the abandoned task";
  io.run();  // the abandoned task still ends on its own
  EXPECT_TRUE(stubborn_finished.load());
  EXPECT_EQ(done.load(), 0);
}

TEST(TaskScope, DestroyingTheScopeCancelsItsTasks) {
  boost::asio::io_context io;
  std::atomic<int> done{0};
  bool cancelled = false;
  {
    TaskScope scope(io.get_executor());
    scope.spawn([](bool& flag) -> awaitable<void> {
      try {
        co_await sleep_for(1h);
      } catch (const std::exception& e) {
        flag = is_cancelled(e);
      }
    }(cancelled));
    scope.spawn(nap_then_count(1h, done));
    test::settle(io);
  }
  io.run();  // returns only once both tasks have ended
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(done.load(), 0);
}

TEST(TaskScope, ManyTasksOnSeveralThreads) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });

  TaskScope scope(io.get_executor());
  AsyncSemaphore shared(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    scope.spawn([](AsyncSemaphore s, std::atomic<int>& d) -> awaitable<void> {
      auto permit = co_await s.acquire();
      co_await sleep_for(std::chrono::microseconds(100));
      ++d;
    }(shared, done));
  }
  std::promise<void> joined;
  boost::asio::co_spawn(io, scope.join(), [&](std::exception_ptr) { joined.set_value(); });
  joined.get_future().wait();
  EXPECT_EQ(done.load(), 200);
  EXPECT_EQ(scope.running(), 0u);
  EXPECT_EQ(shared.in_use(), 0u);
  work.reset();
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace fernquill::async
