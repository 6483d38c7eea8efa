#include "async/resolver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "async/errors.h"
#include "harness.h"

namespace fernquill::async {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A fake lookup: names starting with "hang" block until the gate opens,
// "fail" throws, anything else answers 192.0.2.1 and 2001:db8::1.
struct FakeLookup {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> calls{0};
  std::atomic<int> hanging{0};

  static LookupFunction bind(const std::shared_ptr<FakeLookup>& self) {
    return [self](const std::string& host, std::uint16_t port) { return self->lookup(host, port); };
  }

  Endpoints lookup(const std::string& host, std::uint16_t port) {
    ++calls;
    if (host.starts_with("hang")) {
      ++hanging;
      std::unique_lock lock(mutex);
      opened.wait(lock, [&] { return open; });
      --hanging;
    }
    if (host == "fail") throw base::Error("Name or service not known", base::ErrorKind::not_found);
    return {tcp::endpoint(make_address("192.0.2.1"), port), tcp::endpoint(make_address("2001:db8::1"), port)};
  }

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }

  void wait_until_hanging(int count) {
    for (int i = 0; i < 400 && hanging.load() < count; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(hanging.load(), count);
  }
};

struct ResolverFixture : ::testing::Test {
  std::shared_ptr<FakeLookup> fake = std::make_shared<FakeLookup>();
  boost::asio::io_context io;

  ResolverOptions options(std::size_t threads, std::size_t queue_limit = 64) {
    return ResolverOptions{threads, queue_limit, FakeLookup::bind(fake)};
  }

  // The error text of a resolve that must fail.
  std::string failure(Resolver& resolver, std::string host, Duration limit, base::ErrorKind kind) {
    try {
      test::run(io, resolver.resolve(std::move(host), 22, limit));
    } catch (const base::Error& e) {
      EXPECT_EQ(e.kind(), kind) << e.full();
      return e.message();
    }
    ADD_FAILURE() << "resolve succeeded";
    return {};
  }

  // Starts a resolve without a time limit that counts as ended once `task` is done.
  void spawn_resolve(Resolver& resolver, test::Spawned& task, std::string host) {
    test::spawn(io, task, [](Resolver& r, std::string h) -> awaitable<void> {
      co_await r.resolve(std::move(h), 22, 1h);
    }(resolver, std::move(host)));
    test::settle(io);
  }

  void TearDown() override { fake->release(); }
};

TEST_F(ResolverFixture, AnswersInOrderPassesErrorsAndSkipsLiterals) {
  Resolver resolver(options(2));
  auto found = test::run(io, resolver.resolve("db.example", 2222, 5s));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], tcp::endpoint(make_address("192.0.2.1"), 2222));
  EXPECT_EQ(found[1], tcp::endpoint(make_address("2001:db8::1"), 2222));

  EXPECT_EQ(failure(resolver, "fail", 5s, base::ErrorKind::not_found), "Name or service not known");

  const int calls_before = fake->calls.load();
  for (std::string literal : {"10.1.2.3", "::1"}) {
    auto direct = test::run(io, resolver.resolve(literal, 22, 5s));
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0], tcp::endpoint(make_address(literal), 22));
  }
  EXPECT_EQ(fake->calls.load(), calls_before);
}

TEST_F(ResolverFixture, HungLookupTimesOutAtOnceAndOnlyOccupiesItsWorker) {
  Resolver resolver(options(2));
  test::Spawned hung1, hung2;
  spawn_resolve(resolver, hung1, "hang-1");
  fake->wait_until_hanging(1);
  // One worker hangs; the other still answers.
  EXPECT_EQ(test::run(io, resolver.resolve("db.example", 22, 2s)).size(), 2u);

  // A caller that stops waiting is let go at once; the lookup stays behind.
  hung1.cancel();
  test::settle(io);
  ASSERT_TRUE(hung1.done);
  EXPECT_TRUE(is_cancelled(hung1.error));

  // With both workers hung, further lookups wait in the queue and are cut
  // by their time limit without ever running.
  spawn_resolve(resolver, hung2, "hang-2");
  fake->wait_until_hanging(2);
  for (std::string host : {"db.example", "hang-3"}) {
    auto start = Clock::now();
    EXPECT_EQ(failure(resolver, host, 30ms, base::ErrorKind::timed_out), "operation timed out after 30 ms");
    EXPECT_LT(Clock::now() - start, 1s) << "the hung lookups held up the caller";
  }
  EXPECT_EQ(fake->calls.load(), 3);

  // Late answers are discarded (hung1's) or delivered (hung2's); the freed
  // workers serve new lookups.
  fake->release();
  test::run_until(io, hung2.done);
  EXPECT_FALSE(hung2.error);
  EXPECT_EQ(test::run(io, resolver.resolve("db.example", 22, 2s)).size(), 2u);
}

TEST_F(ResolverFixture, FullQueueRefusesAtOnceAndAbandonedPlacesAreFreed) {
  Resolver resolver(options(1, 2));
  test::Spawned hung, queued1, queued2, queued3;
  spawn_resolve(resolver, hung, "hang");
  fake->wait_until_hanging(1);

  spawn_resolve(resolver, queued1, "a.example");
  spawn_resolve(resolver, queued2, "b.example");
  auto start = Clock::now();
  EXPECT_EQ(failure(resolver, "c.example", 1h, base::ErrorKind::would_block), "too many name lookups are waiting");
  EXPECT_LT(Clock::now() - start, 1s);

  // A caller that gives up frees its place in the queue.
  queued1.cancel();
  test::settle(io);
  EXPECT_TRUE(is_cancelled(queued1.error));
  spawn_resolve(resolver, queued3, "d.example");
  EXPECT_FALSE(queued3.done) << "the freed place must take a new lookup";

  fake->release();
  for (auto* task : {&hung, &queued2, &queued3}) {
    test::run_until(io, task->done);
    EXPECT_FALSE(task->error);
  }
  EXPECT_EQ(fake->calls.load(), 3) << "the abandoned lookup must never have run";
}

TEST_F(ResolverFixture, DestroyingTheResolverFailsPendingWaitsWithoutWaitingForLookups) {
  auto resolver = std::make_unique<Resolver>(options(1));
  test::Spawned running, queued;
  test::spawn(io, running, [](Resolver& r) -> awaitable<void> { co_await r.resolve("hang", 22, 1h); }(*resolver));
  test::spawn(io, queued, [](Resolver& r) -> awaitable<void> { co_await r.resolve("x.example", 22, 1h); }(*resolver));
  test::settle(io);
  fake->wait_until_hanging(1);
  resolver.reset();
  io.restart();
  io.run();
  EXPECT_TRUE(is_cancelled(running.error));
  EXPECT_TRUE(is_cancelled(queued.error));
}

TEST(ResolverSystem, ResolvesLocalhostAndLiterals) {
  boost::asio::io_context io;
  Resolver resolver;
  auto local = test::run(io, resolver.resolve("localhost", 2222, 5s));
  ASSERT_FALSE(local.empty());
  for (const auto& endpoint : local) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint.address().to_string();
    EXPECT_EQ(endpoint.port(), 2222);
  }
  auto literal = Resolver::system_lookup("127.0.0.1", 22);
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_EQ(literal[0], tcp::endpoint(make_address("127.0.0.1"), 22));
}

}  // namespace
}  // namespace fernquill::async
