// The smaller pieces of the program entry: the error report, the runtime
// shape, the center's timing settings and the HTTP route table.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/error.h"
#include "main/error_report.h"
#include "main/http_serving.h"
#include "main/runtime_shape.h"
#include "main/server_roles.h"
#include "mcp/http_admission.h"

namespace fernquill::main {
namespace {

TEST(ErrorReportTest, CausesAreListedBelowTheMessage) {
  EXPECT_EQ(error_report(base::Error("plain")), "Error: plain\n");
  EXPECT_EQ(error_report(base::Error::wrap("outer", base::Error("inner"))),
            "Error: outer\n\nCaused by:\n    inner\n");
  EXPECT_EQ(error_report(base::Error::wrap("a", base::Error::wrap("b", base::Error("c")))),
            "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
}

TEST(RuntimeShapeTest, ShapeFromArguments) {
  const base::Environment none;
  const base::Environment token(base::Environment::Vars{{"FERNQUILL_HTTP_BEARER_TOKEN", "t"}});
  EXPECT_EQ(choose_runtime_shape({"--companion-daemon", "--client-config", "/p"}, none),
            RuntimeShape::companion_daemon);
  EXPECT_EQ(choose_runtime_shape({"--transport", "http"}, token), RuntimeShape::http_server);
  EXPECT_EQ(choose_runtime_shape({"--transport", "http"}, none), RuntimeShape::single_threaded);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"setup"}, {"update"}, {"--help"}, {"--client-config", "/p"}, {"--Companion-Daemon"},
           {"--stdio", "--companion-daemon"}}) {
    EXPECT_EQ(choose_runtime_shape(args, token), RuntimeShape::single_threaded) << ::testing::PrintToString(args);
  }
}

TEST(RuntimeShapeTest, WorkerBounds) {
  EXPECT_EQ(worker_count(RuntimeShape::companion_daemon, 2), 4u);
  EXPECT_EQ(worker_count(RuntimeShape::companion_daemon, 64), 8u);
  EXPECT_EQ(worker_count(RuntimeShape::http_server, 64), 16u);
  EXPECT_EQ(worker_count(RuntimeShape::http_server, 6), 6u);
  EXPECT_EQ(worker_count(RuntimeShape::http_server, std::nullopt), 4u);
  EXPECT_EQ(worker_count(RuntimeShape::single_threaded, 64), 0u);
  EXPECT_EQ(shutdown_grace(RuntimeShape::http_server), std::chrono::seconds(15));
  EXPECT_EQ(shutdown_grace(RuntimeShape::companion_daemon), std::chrono::seconds(1));
}

TEST(CenterTimingsTest, BoundedWholeNumbers) {
  const base::Environment env(base::Environment::Vars{{"FERNQUILL_CENTER_HOLD_SECONDS", " 30 "},
                               {"FERNQUILL_CENTER_LEASE_MINUTES_ADMIN", "+5"},
                               {"FERNQUILL_CENTER_LEASE_MINUTES", "60"}});
  const CenterTimings timings = center_timings_read(env);
  EXPECT_EQ(timings.hold, std::chrono::seconds(30));
  EXPECT_EQ(timings.admin_lease, std::chrono::seconds(300));
  EXPECT_EQ(timings.lease, std::chrono::seconds(3600));
  const CenterTimings defaults = center_timings_read(base::Environment());
  EXPECT_EQ(defaults.hold, std::chrono::seconds(20));
  EXPECT_EQ(defaults.admin_lease, std::chrono::seconds(900));
  EXPECT_EQ(defaults.lease, std::chrono::seconds(1800));

  for (const char* bad : {"4", "61", "-10", "", "+", "10s", "99999999999999999999999"}) {
    SCOPED_TRACE(bad);
    try {
      center_timings_read(base::Environment(base::Environment::Vars{{"FERNQUILL_CENTER_HOLD_SECONDS", bad},
                                             {"FERNQUILL_CENTER_LEASE_MINUTES", "nope"}}));
      ADD_FAILURE() << "accepted";
    } catch (const base::Error& error) {
      EXPECT_EQ(error.message(), "FERNQUILL_CENTER_HOLD_SECONDS must be a whole number from 5 to 60");
    }
  }
}

TEST(HttpRoutesTest, ListsAndPathCheck) {
  ServerOptions options;
  options.allowed_hosts = {"proxy.example"};
  options.allowed_origins = {"https://a.example", "null"};
  EXPECT_EQ(http_allowed_hosts(options),
            (std::vector<std::string>{"localhost", "127.0.0.1", "::1", "proxy.example"}));
  EXPECT_EQ(http_allowed_origins(options, 4321),
            (std::vector<std::string>{"http://localhost:4321", "http://127.0.0.1:4321", "http://[::1]:4321",
                                      "https://a.example", "null"}));
  EXPECT_THROW(http_path_check("/healthz"), base::Error);
  EXPECT_THROW(http_path_check("/healthz/x"), base::Error);
  EXPECT_NO_THROW(http_path_check("/mcp"));
  EXPECT_NO_THROW(http_path_check("/"));
}

}  // namespace
}  // namespace fernquill::main
