#include "confirmation/progress.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "async/cancellation.h"
#include "async/timeout.h"
#include "base/error.h"

namespace fernquill::confirmation {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using SteadyClock = std::chrono::steady_clock;

struct Sent {
  std::uint64_t progress;
  std::optional<std::uint64_t> total;
  std::string message;
  SteadyClock::time_point at;
};

class FakePeer final : public ProgressPeer {
 public:
  awaitable<void> notify_progress(const nlohmann::json& token, std::uint64_t progress,
                                  std::optional<std::uint64_t> total, const std::string& message) override {
    EXPECT_EQ(token, "tok-1");
    if (fail) throw base::Error("transport closed");
    sent.push_back(Sent{progress, total, message, SteadyClock::now()});
    co_return;
  }
  bool fail = false;
  std::vector<Sent> sent;
};

// Runs the delivery task beside a script that reports; returns when both end.
class DeliveryTest : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
  async::CancellationSource cancel;
  bool task_ended = false;

  void run(std::function<awaitable<void>(ProgressReporter&)> script) {
    auto channel = make_progress_state(io.get_executor());
    auto task = progress_delivery_task(peer, "tok-1", std::move(channel.reader), cancel.token());
    boost::asio::co_spawn(io, std::move(task), [this](std::exception_ptr e) {
      EXPECT_FALSE(e);
      task_ended = true;
    });
    auto body = [](std::function<awaitable<void>(ProgressReporter&)> s, ProgressReporter r) -> awaitable<void> {
      co_await s(r);
    };
    boost::asio::co_spawn(io, body(std::move(script), std::move(channel.reporter)), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
  }
};

void report(ProgressReporter& r, std::uint64_t position, std::string message, bool immediate = false) {
  mcp_progress_report(r, position, std::nullopt, std::move(message), immediate);
}

TEST_F(DeliveryTest, UnchangedReportIsDroppedAndPositionNeverMovesBack) {
  run([](ProgressReporter& r) -> awaitable<void> {
    report(r, 7, "a", true);
    co_await async::sleep_for(20ms);
    report(r, 7, "a", true);
    co_await async::sleep_for(20ms);
    report(r, 5, "b", true);
    co_await async::sleep_for(20ms);
  });
  ASSERT_EQ(peer->sent.size(), 2u);
  EXPECT_EQ(peer->sent[0].progress, 7u);
  EXPECT_EQ(peer->sent[1].progress, 7u);
  EXPECT_EQ(peer->sent[1].message, "b");
  EXPECT_TRUE(task_ended) << "the last reporter's drop ends the task";
}

TEST_F(DeliveryTest, OrdinaryReportsAreMergedIntoOneAtTheNextSlot) {
  SteadyClock::time_point first_send;
  run([&](ProgressReporter& r) -> awaitable<void> {
    report(r, 0, "start");
    co_await async::sleep_for(10ms);
    first_send = SteadyClock::now();
    report(r, 1, "one");
    report(r, 2, "two");
    co_await async::sleep_for(50ms);
    mcp_progress_report(r, 3, 10, "three", false);
    co_await async::sleep_for(400ms);
  });
  ASSERT_EQ(peer->sent.size(), 2u);
  EXPECT_EQ(peer->sent[0].message, "start");
  EXPECT_EQ(peer->sent[1].message, "three");
  EXPECT_EQ(peer->sent[1].total, 10u);
  const auto gap = peer->sent[1].at - peer->sent[0].at;
  EXPECT_GE(gap, 250ms);
}

TEST_F(DeliveryTest, ImmediateReportSkipsTheSlot) {
  run([](ProgressReporter& r) -> awaitable<void> {
    report(r, 0, "start");
    co_await async::sleep_for(10ms);
    report(r, 1, "now", true);
    co_await async::sleep_for(30ms);
  });
  ASSERT_EQ(peer->sent.size(), 2u);
  EXPECT_LT(peer->sent[1].at - peer->sent[0].at, 200ms);
}

TEST_F(DeliveryTest, ReportWaitingForItsSlotIsDroppedWhenTheCallEnds) {
  run([](ProgressReporter& r) -> awaitable<void> {
    report(r, 0, "start");
    co_await async::sleep_for(10ms);
    report(r, 1, "late");
    co_await async::sleep_for(10ms);
  });
  ASSERT_EQ(peer->sent.size(), 1u);
  EXPECT_TRUE(task_ended);
}

TEST_F(DeliveryTest, FailedSendEndsDeliveryAndLaterReportsGoNowhere) {
  peer->fail = true;
  run([this](ProgressReporter& r) -> awaitable<void> {
    report(r, 0, "start", true);
    co_await async::sleep_for(10ms);
    EXPECT_TRUE(task_ended);
    peer->fail = false;
    report(r, 1, "more", true);
    co_await async::sleep_for(10ms);
  });
  EXPECT_TRUE(peer->sent.empty());
}

TEST_F(DeliveryTest, CancellationEndsTheTask) {
  run([this](ProgressReporter& r) -> awaitable<void> {
    report(r, 0, "start");
    co_await async::sleep_for(10ms);
    report(r, 1, "waiting");
    cancel.cancel();
    co_await async::sleep_for(10ms);
    EXPECT_TRUE(task_ended) << "ended while the reporter still lives";
  });
  EXPECT_EQ(peer->sent.size(), 1u);
}

}  // namespace
}  // namespace fernquill::confirmation
