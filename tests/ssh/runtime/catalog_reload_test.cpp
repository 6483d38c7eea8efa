#include "ssh/runtime/catalog_reload.h"

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/runtime/resolve_target.h"
#include "ssh/runtime/route_runtime.h"
#include "support/temp_dir.h"

namespace fernquill::ssh {
namespace {

using test::run;

constexpr const char* kNetworkState =
    R"({"catalog":{"observed":{},"revoked":{},"owned":[],"revision":1,"routes":{"db1":)"
    R"({"server":"db1","via":["jump"],"description":"","sourceDevice":null,"sourceInstance":null,)"
    R"("ingress":null,"resources":[],"enabled":true}},"devices":{},"resources":{}},)"
    R"("plans":{},"applied":{},"receipts":{}})";

class CatalogReloadTest : public ::testing::Test {
 protected:
  CatalogReloadTest() {
    dir.write("servers.toml", "[ssh_servers.a]\nhost = \"10.0.0.1\"\n");
    runtime = build_ssh_runtime_from_paths(dir / "servers.toml", dir / "env",
                                           base::Environment(base::Environment::Vars{{"HOME", "/nonexistent"}}));
  }

  fernquill::test::TempDir dir;
  SshRuntime runtime;
};

TEST_F(CatalogReloadTest, ReadsTheFilesAgainAndAppliesThem) {
  EXPECT_EQ(run(catalog_reload(runtime)), (CatalogReloadSummary{{}, {}, {}, 1}));

  dir.write("servers.toml", "[ssh_servers.a]\nhost = \"10.0.0.2\"\n[ssh_servers.b]\nhost = \"b\"\n");
  dir.write("env", "FERNQUILL_SERVER_C_HOST=c.internal\n");
  dir.write("network.json", kNetworkState);
  auto summary = run(catalog_reload(ssh_runtime_derive(runtime)));
  std::sort(summary.added.begin(), summary.added.end());
  EXPECT_EQ(summary, (CatalogReloadSummary{{"b", "c"}, {"a"}, {}, 3}));
  EXPECT_EQ(run(ssh_resolve_target(runtime, "a")).host, "10.0.0.2");
  EXPECT_EQ(run(route_runtime_snapshot(runtime)).routes.count("db1"), 1u);
}

// A file that cannot be loaded changes nothing: neither the catalog nor the
// routes.
TEST_F(CatalogReloadTest, FailureKeepsTheCatalogAndRoutes) {
  struct Case {
    const char* what;
    const char* catalog;
    const char* network_state;
  };
  const Case cases[] = {
      {"catalog syntax", "[ssh_servers.a\nhost = ", kNetworkState},
      {"network state", "[ssh_servers.z]\nhost = \"z\"\n", "{not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("servers.toml", c.catalog);
    dir.write("network.json", c.network_state);
    EXPECT_NE(test::error_of(catalog_reload(runtime)), "");
    EXPECT_EQ(run(ssh_resolve_target(runtime, "a")).host, "10.0.0.1");
    EXPECT_EQ(test::error_of(ssh_resolve_target(runtime, "z")), "SSH server not found: z");
    EXPECT_TRUE(run(route_runtime_snapshot(runtime)).routes.empty());
  }
}

// Two reloads at the same moment run one after the other; the second reads
// the files after the first has applied them and finds nothing new.
TEST_F(CatalogReloadTest, ConcurrentReloadsRunOneAtATime) {
  dir.write("servers.toml", "[ssh_servers.b]\nhost = \"b\"\n");
  boost::asio::io_context io;
  std::vector<CatalogReloadSummary> results;
  auto held = runtime.catalog->reload_lock().try_lock();
  ASSERT_TRUE(held);
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> {
          auto reload = catalog_reload(runtime);
          results.push_back(co_await std::move(reload));
        },
        boost::asio::detached);
  }
  io.poll();
  EXPECT_TRUE(results.empty());  // both wait for the lock
  held->release();
  io.restart();
  io.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (CatalogReloadSummary{{"b"}, {}, {"a"}, 1}));
  EXPECT_EQ(results[1], (CatalogReloadSummary{{}, {}, {}, 1}));
}

class FakeStore : public CatalogStore, public ReloadableCatalogStore {
 public:
  bool memory_only() const override { return true; }
  boost::asio::awaitable<CatalogReloadSummary> reload() override {
    ++reloads;
    co_return CatalogReloadSummary{{}, {}, {}, 7};
  }
  std::optional<std::chrono::milliseconds> refresh_period() const override { return period; }

  int reloads = 0;
  std::optional<std::chrono::milliseconds> period;
};

TEST_F(CatalogReloadTest, RuntimeWithStoreReloadsThroughIt) {
  auto store = std::make_shared<FakeStore>();
  runtime.catalog_store = store;
  dir.write("servers.toml", "not even toml [");
  EXPECT_EQ(run(catalog_reload(runtime)), (CatalogReloadSummary{{}, {}, {}, 7}));
  EXPECT_EQ(store->reloads, 1);
}

}  // namespace
}  // namespace fernquill::ssh
