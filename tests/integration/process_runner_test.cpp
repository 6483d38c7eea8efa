#include "support/process_runner.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fernquill::test {
namespace {

TEST(ProcessRunner, CapturesBothStreamsAndTheExitCode) {
  const auto result = run_process({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(result.exit_code, 3) << result.describe();
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_FALSE(result.timed_out);
}

TEST(ProcessRunner, FeedsStdinAndPassesOnlyTheGivenEnvironment) {
  const std::string big(200000, 'x');  // more than a socket buffer holds
  ProcessOptions options;
  options.env = {"PATH=/usr/bin:/bin", "FOO=bar"};
  options.stdin_data = big;
  const auto result = run_process({"/bin/sh", "-c", "wc -c; echo \"$FOO|$HOME\""}, options);
  EXPECT_EQ(result.out, "200000\nbar|\n") << result.describe();
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsTimeout) {
  const auto started = std::chrono::steady_clock::now();
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(300);
  const auto result = run_process({"/bin/sh", "-c", "sleep 30 & sleep 30"}, options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL) << result.describe();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ProcessRunner, ReportsAProgramThatCannotBeRun) {
  EXPECT_THROW(run_process({"/nonexistent/program"}), std::runtime_error);
  EXPECT_THROW(run_process({"sh", "-c", "true"}), std::runtime_error);
}

}  // namespace
}  // namespace fernquill::test
