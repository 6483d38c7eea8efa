#include "ssh/runtime/catalog_apply.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/pool/connection_pool.h"
#include "ssh/session/native_session.h"
#include "ssh/runtime/resolve_target.h"
#include "support/log_capture.h"

namespace fernquill::ssh {
namespace {

using test::run;

ServerCatalog base_catalog() {
  auto b = test::server("b", "2");
  b.description = "before";
  return test::catalog_of({test::server("a", "1"), b, test::server("c", "3")});
}

TEST(CatalogApply, SummaryListsWhatChangedAndTheTotalAfterwards) {
  struct Case {
    std::string what;
    std::function<void(ServerCatalog&)> edit;
    CatalogReloadSummary expected;
  };
  const std::vector<Case> cases = {
      {"same catalog", [](ServerCatalog&) {}, {{}, {}, {}, 3}},
      {"description only", [](ServerCatalog& c) { c.at("b").description = "after"; }, {{}, {"b"}, {}, 3}},
      {"host", [](ServerCatalog& c) { c.at("a").host = "9"; }, {{}, {"a"}, {}, 3}},
      {"removed", [](ServerCatalog& c) { c.erase("c"); }, {{}, {}, {"c"}, 2}},
      {"added", [](ServerCatalog& c) { c.emplace("d", test::server("d", "4")); }, {{"d"}, {}, {}, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto runtime = test::make_runtime(base_catalog());
    auto next = base_catalog();
    c.edit(next);
    EXPECT_EQ(run(catalog_apply(runtime, std::move(next))), c.expected);
  }
}

boost::asio::awaitable<void> fill(ConnectionPool& pool, std::vector<std::string> names) {
  for (const auto& name : names) {
    config::ServerConfig target;
    target.name = name;
    const PoolKey key = pool_key_for_target(std::nullopt, target);
    auto checkout = pool.checkout(key, target);
    auto lease = co_await std::move(checkout);
  }
}

boost::asio::awaitable<std::vector<std::string>> pooled(ConnectionPool& pool) {
  auto listing = pool.status_list();
  auto status = co_await std::move(listing);
  std::vector<std::string> names;
  for (const auto& line : status) names.push_back(line.server);
  co_return names;
}

// Route connections go from the two general pools when anything changed; a
// server's own connections go from all four pools only when a member that
// decides the connection changed.
TEST(CatalogApply, RetiresTheConnectionsTheChangeConcerns) {
  // The sessions belong to this io_context, which outlives the pools.
  boost::asio::io_context io;
  auto runtime = test::make_runtime(base_catalog());
  runtime.pool = test::offline_pool();
  runtime.management_pool = test::offline_pool();
  runtime.maintenance_resident = test::offline_pool();
  runtime.maintenance_temporary = test::offline_pool();
  const std::vector<std::shared_ptr<ConnectionPool>> pools{runtime.pool, runtime.management_pool,
                                                           runtime.maintenance_resident,
                                                           runtime.maintenance_temporary};
  const std::vector<std::string> all{"@route/x/0", "a", "b", "c"};
  std::exception_ptr failure;
  auto body = [&]() -> boost::asio::awaitable<void> {
    for (const auto& pool : pools) {
      auto filling = fill(*pool, all);
      co_await std::move(filling);
    }
    auto next = base_catalog();
    next.at("a").host = "10.9.9.9";       // connection-relevant
    next.at("b").description = "after";  // not
    auto apply = catalog_apply(runtime, std::move(next));
    co_await std::move(apply);
    const std::vector<std::vector<std::string>> expected{
        {"b", "c"}, {"b", "c"}, {"@route/x/0", "b", "c"}, {"@route/x/0", "b", "c"}};
    for (std::size_t i = 0; i < pools.size(); ++i) {
      auto listing = pooled(*pools[i]);
      const auto names = co_await std::move(listing);
      EXPECT_EQ(names, expected[i]) << "pool " << i;
    }

    // An equal catalog retires nothing.
    auto same = base_catalog();
    same.at("a").host = "10.9.9.9";
    same.at("b").description = "after";
    for (const auto& pool : pools) {
      auto filling = fill(*pool, all);
      co_await std::move(filling);
    }
    auto again = catalog_apply(runtime, std::move(same));
    co_await std::move(again);
    for (const auto& pool : pools) EXPECT_EQ(pool->size(), all.size());
  };
  boost::asio::co_spawn(io, body(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

TEST(CatalogApply, NewCatalogIsSeenByEveryInstance) {
  auto runtime = test::make_runtime(base_catalog());
  auto derived = ssh_runtime_derive(runtime);
  auto next = base_catalog();
  next.at("a").host = "10.0.0.9";
  next.erase("c");
  run(catalog_apply(derived, std::move(next)));
  EXPECT_EQ(run(ssh_resolve_target(runtime, "A")).host, "10.0.0.9");
  EXPECT_EQ(test::error_of(ssh_resolve_target(runtime, "c")), "SSH server not found: c");
}

TEST(CatalogApply, LogsTheTeardownOfRemovedServersOnly) {
  auto runtime = test::make_runtime(base_catalog());
  {
    fernquill::test::LogCapture log;
    auto next = base_catalog();
    next.emplace("d", test::server("d", "4"));
    run(catalog_apply(runtime, std::move(next)));
    EXPECT_FALSE(log.contains("tore down removed SSH servers"));
  }
  fernquill::test::LogCapture log;
  run(catalog_apply(runtime, test::catalog_of({test::server("a", "1"), test::server("d", "4")})));
  ASSERT_TRUE(log.contains("tore down removed SSH servers"));
  EXPECT_TRUE(log.contains("servers=2 commands=0 tunnels=0 sessions=0 connections=0"));
}

// Without a certificate cache, a lowered lifetime limit needs no
// certificate step and gives no warning.
TEST(CatalogApply, LoweredValidityWithoutCacheIsQuiet) {
  auto before = test::server("a", "1");
  before.center.server_uid = "6f1c2a8e-0000-4000-8000-000000000001";
  before.center.target_cert_validity_seconds = 900;
  auto runtime = test::make_runtime(test::catalog_of({before}));
  auto after = before;
  after.center.target_cert_validity_seconds = 300;
  fernquill::test::LogCapture log;
  EXPECT_EQ(run(catalog_apply(runtime, test::catalog_of({after}))), (CatalogReloadSummary{{}, {"a"}, {}, 1}));
  EXPECT_FALSE(log.contains("SSH certificate cache has stopped"));
}

TEST(CatalogApply, ValidityEvictionHoldsOnlyForLongerPlansOfTheServer) {
  const std::string uid = "6f1c2a8e-0000-4000-8000-000000000001";
  auto evict = catalog_validity_evict_predicate({{uid, 300}});
  struct Case {
    std::optional<std::uint64_t> limit;
    std::optional<std::string> server_uid;
    bool expected;
  };
  const Case cases[] = {
      {900, uid, true},
      {301, uid, true},
      {300, uid, false},
      {120, uid, false},
      {std::nullopt, uid, false},
      {900, std::nullopt, false},
      {900, "6f1c2a8e-0000-4000-8000-000000000002", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.value_or(0));
    EXPECT_EQ(evict(CertificatePlanValidity{c.limit, c.server_uid}), c.expected);
  }
}

}  // namespace
}  // namespace fernquill::ssh
