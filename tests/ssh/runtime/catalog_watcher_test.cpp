#include "ssh/runtime/catalog_watcher.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "async/timeout.h"
#include "runtime_fixture.h"
#include "ssh/runtime/catalog_reload.h"
#include "ssh/runtime/resolve_target.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fernquill::ssh {
namespace {

using namespace std::chrono_literals;
using test::run;

constexpr const char* kReloaded = "reloaded SSH server catalog after config change";
constexpr const char* kFailed = "SSH config hot reload failed; retaining previous server catalog";
constexpr CatalogWatchOptions kFast{20ms};

std::size_t count_lines(const fernquill::test::LogCapture& log, std::string_view fragment) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.find(fragment) != std::string::npos ? 1u : 0u;
  return n;
}

// Waits until `fragment` has been logged `times` times, for at most two
// seconds; false when it has not.
boost::asio::awaitable<bool> logged(const fernquill::test::LogCapture& log, std::string_view fragment, std::size_t times = 1) {
  for (int i = 0; i < 200; ++i) {
    if (count_lines(log, fragment) >= times) co_return true;
    co_await async::sleep_for(10ms);
  }
  co_return false;
}

class CatalogWatcherTest : public ::testing::Test {
 protected:
  CatalogWatcherTest() {
    dir.write("servers.toml", "[ssh_servers.a]\nhost = \"10.0.0.1\"\n");
    runtime = build_ssh_runtime_from_paths(dir / "servers.toml", dir / "env",
                                           base::Environment(base::Environment::Vars{{"HOME", "/nonexistent"}}));
  }

  fernquill::test::TempDir dir;
  SshRuntime runtime;
};

TEST(FileFingerprint, SizeAndModificationTime) {
  fernquill::test::TempDir dir;
  EXPECT_EQ(file_fingerprint(dir / "missing"), FileFingerprint{});
  auto file = dir.write("f", "abc");
  const auto first = file_fingerprint(file);
  EXPECT_EQ(first.size, 3u);
  ASSERT_TRUE(first.modified);
  // Same contents, later time: a change.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1s);
  EXPECT_NE(file_fingerprint(file), first);
}

TEST_F(CatalogWatcherTest, ReloadsOnCatalogAndNetworkStateChangesOnly) {
  fernquill::test::LogCapture log;
  run([&]() -> boost::asio::awaitable<void> {
    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    co_await async::sleep_for(60ms);  // the baseline is taken
    EXPECT_EQ(count_lines(log, kReloaded), 0u);

    dir.write("servers.toml", "[ssh_servers.a]\nhost = \"10.0.0.1\"\n[ssh_servers.b]\nhost = \"b\"\n");
    {
      const bool ok = co_await logged(log, kReloaded);
      EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(log.contains("added=1 updated=0 removed=0 total=2"));

    // The environment file is not watched; the next reload picks it up.
    dir.write("env", "FERNQUILL_SERVER_C_HOST=c.internal\n");
    co_await async::sleep_for(150ms);
    EXPECT_EQ(count_lines(log, kReloaded), 1u);

    // Identical contents with a new modification time still reload.
    const auto file = dir / "servers.toml";
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1s);
    {
      const bool ok = co_await logged(log, kReloaded, 2);
      EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(log.contains("added=1 updated=0 removed=0 total=3"));

    // A network state file that appears counts as a change.
    dir.write("network.json",
              R"({"catalog":{"observed":{},"revoked":{},"owned":[],"revision":1,"routes":{},"devices":{},)"
              R"("resources":{}},"plans":{},"applied":{},"receipts":{}})");
    {
      const bool ok = co_await logged(log, kReloaded, 3);
      EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(log.contains("added=0 updated=0 removed=0 total=3"));

    // So does its disappearance.
    std::filesystem::remove(dir / "network.json");
    {
      const bool ok = co_await logged(log, kReloaded, 4);
      EXPECT_TRUE(ok);
    }

    {
      auto stop = catalog_stop_watchers(runtime, 1s);
      {
        const bool ok = co_await std::move(stop);
        EXPECT_TRUE(ok);
      }
    }
  }());
}

// A broken file is reported once and the catalog stays; fixing it reloads.
TEST_F(CatalogWatcherTest, FailedReloadWarnsOnceAndKeepsTheCatalog) {
  fernquill::test::LogCapture log;
  run([&]() -> boost::asio::awaitable<void> {
    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    co_await async::sleep_for(60ms);
    dir.write("servers.toml", "[ssh_servers.a\nhost = ");
    {
      const bool ok = co_await logged(log, kFailed);
      EXPECT_TRUE(ok);
    }
    co_await async::sleep_for(150ms);
    EXPECT_EQ(count_lines(log, kFailed), 1u);
    {
      auto resolve = ssh_resolve_target(runtime, "a");
      const auto target = co_await std::move(resolve);
      EXPECT_EQ(target.host, "10.0.0.1");
    }

    dir.write("servers.toml", "[ssh_servers.a]\nhost = \"10.0.0.7\"\n");
    {
      const bool ok = co_await logged(log, kReloaded);
      EXPECT_TRUE(ok);
    }
    {
      auto resolve = ssh_resolve_target(runtime, "a");
      const auto target = co_await std::move(resolve);
      EXPECT_EQ(target.host, "10.0.0.7");
    }
    {
      auto stop = catalog_stop_watchers(runtime, 1s);
      {
        const bool ok = co_await std::move(stop);
        EXPECT_TRUE(ok);
      }
    }
  }());
}

TEST_F(CatalogWatcherTest, StartsOneTaskAndOnlyForTheOwner) {
  fernquill::test::LogCapture log;
  run([&]() -> boost::asio::awaitable<void> {
    auto derived = ssh_runtime_derive(runtime);
    {
      auto spawn = catalog_spawn_watchers(derived, kFast);
      co_await std::move(spawn);
    }
    EXPECT_FALSE(runtime.catalog->watcher().occupied());

    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    EXPECT_TRUE(runtime.catalog->watcher().occupied());
    co_await async::sleep_for(60ms);
    dir.write("servers.toml", "[ssh_servers.b]\nhost = \"b\"\n");
    {
      const bool ok = co_await logged(log, kReloaded);
      EXPECT_TRUE(ok);
    }
    co_await async::sleep_for(100ms);
    EXPECT_EQ(count_lines(log, kReloaded), 1u);
    {
      auto stop = catalog_stop_watchers(runtime, 1s);
      {
        const bool ok = co_await std::move(stop);
        EXPECT_TRUE(ok);
      }
    }

    // Stopped: no later change is seen, and no task starts again.
    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    dir.write("servers.toml", "[ssh_servers.c]\nhost = \"c\"\n");
    co_await async::sleep_for(100ms);
    EXPECT_EQ(count_lines(log, kReloaded), 1u);
  }());
}

class PeriodStore : public CatalogStore, public ReloadableCatalogStore {
 public:
  explicit PeriodStore(std::optional<std::chrono::milliseconds> period) : period_(period) {}
  bool memory_only() const override { return false; }
  boost::asio::awaitable<CatalogReloadSummary> reload() override {
    if (++reloads == 2) throw base::Error("center unreachable");
    co_return CatalogReloadSummary{};
  }
  std::optional<std::chrono::milliseconds> refresh_period() const override { return period_; }

  int reloads = 0;

 private:
  std::optional<std::chrono::milliseconds> period_;
};

TEST_F(CatalogWatcherTest, StoreRefreshRunsOnlyWithAPeriod) {
  fernquill::test::LogCapture log;
  run([&]() -> boost::asio::awaitable<void> {
    auto quiet = std::make_shared<PeriodStore>(std::nullopt);
    runtime.catalog_store = quiet;
    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    EXPECT_FALSE(runtime.catalog->watcher().occupied());

    auto periodic = std::make_shared<PeriodStore>(20ms);
    runtime.catalog_store = periodic;
    {
      auto spawn = catalog_spawn_watchers(runtime, kFast);
      co_await std::move(spawn);
    }
    {
      const bool ok = co_await logged(log, "center refresh failed; retaining the last verified in-memory catalog");
      EXPECT_TRUE(ok);
    }
    EXPECT_TRUE(log.contains("error=\"center unreachable\""));
    // It keeps going after the failure.
    for (int i = 0; i < 200 && periodic->reloads < 3; ++i) co_await async::sleep_for(10ms);
    EXPECT_GE(periodic->reloads, 3);
    {
      auto stop = catalog_stop_watchers(runtime, 1s);
      {
        const bool ok = co_await std::move(stop);
        EXPECT_TRUE(ok);
      }
    }
    EXPECT_EQ(quiet->reloads, 0);
  }());
}

}  // namespace
}  // namespace fernquill::ssh
