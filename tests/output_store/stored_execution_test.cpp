#include "output_store/stored_execution.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "async/timeout.h"
#include "base/clock.h"
#include "base/error.h"
#include "harness.h"
#include "support/temp_dir.h"

namespace fernquill::output_store {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace fs = std::filesystem;

struct Report {
  std::uint64_t position;
  std::string message;
  bool immediate;
};

class StoredExecutionTest : public ::testing::Test {
 protected:
  fernquill::test::TempDir temp;
  std::shared_ptr<OutputStorage> storage =
      std::make_shared<OutputStorage>(temp / "outputs", std::make_shared<base::ManualClock>());
  boost::asio::io_context io;
  std::vector<Report> reports;

  ExecutionProgress progress() {
    return ExecutionProgress{"web1", [this](std::uint64_t p, std::optional<std::uint64_t> total, std::string m,
                                            bool immediate) {
                               EXPECT_FALSE(total);
                               reports.push_back(Report{p, std::move(m), immediate});
                             }};
  }
};

// A command that prints `lines` lines on standard output over `duration`.
ExecutionPath<int> printing(int lines, std::chrono::milliseconds duration, bool fail_at_end = false) {
  return [=](ChunkSender sender, std::shared_ptr<std::atomic<std::uint64_t>> captured) -> awaitable<int> {
    for (int i = 0; i < lines; ++i) {
      OutputChunk chunk{0, "line " + std::to_string(i) + (i == 3 ? " error" : "") + "\n"};
      if (captured) *captured += chunk.bytes.size();
      co_await sender.send(std::move(chunk));
      co_await async::sleep_for(duration / lines);
    }
    if (fail_at_end) throw base::Error("the command channel closed without exit evidence; execution result is unknown");
    co_return 0;
  };
}

TEST_F(StoredExecutionTest, OutputOverTheLimitIsStoredAndReturnedWithTheResult) {
  auto outcome = test::run(io, run_with_stored_output<int>(printing(100, 20ms), 64, true, {}, storage));
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(*outcome.result, 0);
  ASSERT_TRUE(outcome.stored.contents().stdout_result.path);
  const auto text = fernquill::test::read_file(*outcome.stored.contents().stdout_result.path);
  EXPECT_EQ(text.substr(0, 14), "line 0\nline 1\n");
  EXPECT_EQ(outcome.stored.contents().error_lines.size(), 1u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(StoredExecutionTest, FailedExecutionKeepsItsStoredOutputAsEvidence) {
  auto outcome = test::run(io, run_with_stored_output<int>(printing(20, 10ms, true), 16, true, {}, storage));
  EXPECT_FALSE(outcome.result);
  ASSERT_TRUE(outcome.failure);
  ASSERT_TRUE(outcome.kept_output);
  EXPECT_FALSE(outcome.stored.holds_contents());
  const auto name = outcome.kept_output->substr(std::string("the output received so far is kept in ").size());
  EXPECT_TRUE(fs::exists(name)) << *outcome.kept_output;
  EXPECT_EQ(fernquill::test::read_file(name).substr(0, 7), "line 0\n");
}

TEST_F(StoredExecutionTest, ProgressStartsTicksEverySecondAndCompletes) {
  auto outcome =
      test::run(io, run_with_stored_output<int>(printing(15, 1500ms), 1 << 20, true, progress(), storage));
  ASSERT_TRUE(outcome.result);
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front().message, "web1 started");
  EXPECT_TRUE(reports.front().immediate);
  EXPECT_EQ(reports[1].position, 0u);
  EXPECT_EQ(reports[1].message.rfind("web1: elapsed 0 s, captured ", 0), 0u);
  EXPECT_FALSE(reports[1].immediate);
  EXPECT_EQ(reports[2].position, 1u);
  EXPECT_EQ(reports[2].message.rfind("web1: elapsed 1 s, captured ", 0), 0u);
  const auto& last = reports.back();
  EXPECT_EQ(last.position, 1u);
  EXPECT_TRUE(last.immediate);
  std::size_t bytes = 0;
  for (int i = 0; i < 15; ++i) bytes += ("line " + std::to_string(i) + (i == 3 ? " error" : "") + "\n").size();
  EXPECT_EQ(last.message, "web1 completed; captured " + std::to_string(bytes) + " bytes");
  EXPECT_EQ(reports.size(), 4u);
}

TEST_F(StoredExecutionTest, WithoutProgressNoCounterIsPassed) {
  bool had_counter = true;
  ExecutionPath<int> path = [&](ChunkSender, std::shared_ptr<std::atomic<std::uint64_t>> captured) -> awaitable<int> {
    had_counter = captured != nullptr;
    co_return 7;
  };
  auto outcome = test::run(io, run_with_stored_output<int>(path, 10, true, {}, storage));
  EXPECT_EQ(outcome.result, 7);
  EXPECT_FALSE(had_counter);
  EXPECT_FALSE(outcome.stored.contents().stdout_result.path);
}

}  // namespace
}  // namespace fernquill::output_store
