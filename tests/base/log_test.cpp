#include "base/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace fernquill::log {
namespace {

TEST(LogTest, EventsCarryTargetMessageAndQuotedFields) {
  test::LogCapture capture;
  warn("fernquill::config::source", "SSH server loaded with an unusable policy",
       {{"error", "bad \"mode\"\n"}, {"server", "web"}, {"count", 3}});
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "warning fernquill::config::source: SSH server loaded with an unusable policy "
            "error=\"bad \\\"mode\\\"\\n\" server=web count=3");
}

TEST(LogTest, DebugIsFilteredByDefault) {
  test::LogCapture capture;
  debug("fernquill::ssh", "hidden");
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace fernquill::log
