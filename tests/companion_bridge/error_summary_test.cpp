#include "companion/client/error_summary.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "async/errors.h"
#include "companion/client/json_data_error.h"
#include "companion/client/startup_error.h"

namespace fernquill::companion {
namespace {

using base::Error;

TEST(CompanionErrorSummary, Table) {
  struct Case {
    std::string name;
    Error error;
    std::string expected;
  };
  const Case cases[] = {
      {"unrecognised", Error("reading /home/u/secret/place failed"), "companion startup failed (details withheld)"},
      {"fixed context over os error",
       Error::wrap("local companion owner is not accepting connections", Error::from_errno(ECONNREFUSED)),
       "local companion owner is not accepting connections; " + std::string(std::strerror(ECONNREFUSED)) +
           " (os error 111)"},
      {"os error under a path context", Error::wrap("opening /secret/path", Error::from_errno(ENOENT)),
       std::string(std::strerror(ENOENT)) + " (os error 2)"},
      {"io kind without number", Error::wrap("reading /x", Error("the file belongs to another identity",
                                                                   base::ErrorKind::permission_denied)),
       "local I/O error (PermissionDenied)"},
      {"timeout", async::timeout_error(std::chrono::seconds(5)), "local companion operation timed out"},
      {"cancelled", async::cancelled_error(), "local companion task was cancelled"},
      {"fixed sentence alone", Error("companion refused MCP initialization recovery"),
       "companion refused MCP initialization recovery"},
      {"fixed sentence with its own kind", Error("invalid local companion endpoint", base::ErrorKind::invalid_data),
       "invalid local companion endpoint"},
      {"wrapped unknown cause", Error::wrap("the prepared companion is no longer running",
                                            Error("local companion has no active owner or published endpoint")),
       "the prepared companion is no longer running"},
  };
  for (const auto& c : cases) EXPECT_EQ(companion_error_summary(c.error), c.expected) << c.name;
}

TEST(CompanionErrorSummary, TypedCausesHideDetail) {
  EXPECT_EQ(companion_error_summary(StartupExit("/home/u/.fernquill/runtime/abc/daemon.log", std::nullopt)),
            "local companion exited before readiness");
  EXPECT_EQ(companion_error_summary(StartupExit("/p/daemon.log", std::string("profile is invalid"))),
            "local companion exited before readiness: profile is invalid");
  EXPECT_EQ(companion_error_summary(json_syntax_error_at("{\"a\" x", 5)),
            "invalid JSON data (Syntax at line 1, column 6)");
  EXPECT_EQ(companion_error_summary(std::runtime_error("/secret")), "companion startup failed (details withheld)");
}

TEST(ErrorSummaryAppend, FirstLineWithoutControlsWithinBudget) {
  std::string summary;
  EXPECT_TRUE(error_summary_append(summary, "first\tpart\nsecond line"));
  EXPECT_EQ(summary, "firstpart");
  EXPECT_TRUE(error_summary_append(summary, ""));
  EXPECT_TRUE(error_summary_append(summary, "\r\nignored"));
  EXPECT_TRUE(error_summary_append(summary, "caf\xc3\xa9 \xc2\x85x"));  // é kept, NEL (C1) dropped
  EXPECT_EQ(summary, "firstpart; caf\xc3\xa9 x");

  std::string full;
  const std::string long_part(200, 'a');
  bool more = true;
  int parts = 0;
  while (more) {
    more = error_summary_append(full, long_part);
    ++parts;
  }
  EXPECT_EQ(full.size(), 512U);
  EXPECT_EQ(parts, 3);
  EXPECT_NE(full.substr(full.size() - 2), "; ");
  // A multi-byte character that does not fit is left out whole.
  std::string edge(400, 'b');
  EXPECT_FALSE(error_summary_append(edge, std::string(109, 'a') + "\xc3\xa9"));
  EXPECT_EQ(edge.size(), 511U);
}

}  // namespace
}  // namespace fernquill::companion
