#include "ssh/runtime/catalog_swap.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/runtime/resolve_target.h"

namespace fernquill::ssh {
namespace {

using test::run;

TEST(CatalogSwap, ReplacesTheSharedCatalogWhole) {
  auto runtime = test::make_runtime(test::catalog_of({test::server("a", "1"), test::server("b", "2")}));
  auto derived = ssh_runtime_derive(runtime);
  EXPECT_EQ(run(catalog_summary_current(runtime)), (CatalogReloadSummary{{}, {}, {}, 2}));

  auto changes = run(catalog_swap(derived, test::catalog_of({test::server("b", "3"), test::server("c", "4")})));
  EXPECT_EQ(changes.added, std::vector<std::string>{"c"});
  EXPECT_EQ(changes.updated, std::vector<std::string>{"b"});
  EXPECT_EQ(changes.connection_changed, std::vector<std::string>{"b"});
  EXPECT_EQ(changes.removed, std::vector<std::string>{"a"});
  EXPECT_EQ(run(catalog_summary_after(runtime, changes)), (CatalogReloadSummary{{"c"}, {"b"}, {"a"}, 2}));

  EXPECT_EQ(run(ssh_resolve_target(runtime, "b")).host, "3");
  EXPECT_EQ(test::error_of(ssh_resolve_target(runtime, "a")), "SSH server not found: a");

  auto same = run(catalog_swap(runtime, test::catalog_of({test::server("b", "3"), test::server("c", "4")})));
  EXPECT_TRUE(same.added.empty() && same.updated.empty() && same.removed.empty());
}

// A swap waits for a listing that holds the read lock, and readers that
// arrive while the swap waits queue behind it.
TEST(CatalogSwap, WaitsForReadersAndHoldsBackLaterOnes) {
  auto runtime = test::make_runtime(test::catalog_of({test::server("a", "1")}));
  boost::asio::io_context io;
  std::optional<ServerCatalogCell::Reader> early;
  bool swapped = false;
  std::optional<std::string> late_host;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { early.emplace(co_await runtime.catalog->read()); },
      boost::asio::detached);
  io.poll();
  ASSERT_TRUE(early);
  auto next = test::catalog_of({test::server("a", "2")});
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await catalog_swap(runtime, std::move(next));
        swapped = true;
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto target = co_await ssh_resolve_target(runtime, "a");
        late_host = target.host;
      },
      boost::asio::detached);
  io.restart();
  io.poll();
  EXPECT_FALSE(swapped);
  EXPECT_FALSE(late_host);
  early.reset();
  io.restart();
  io.run();
  EXPECT_TRUE(swapped);
  EXPECT_EQ(late_host, "2");
}

}  // namespace
}  // namespace fernquill::ssh
