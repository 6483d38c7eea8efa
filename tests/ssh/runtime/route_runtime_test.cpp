#include "ssh/runtime/route_runtime.h"

#include <functional>

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace fernquill::ssh {
namespace {

using test::error_of;
using test::run;

TEST(RouteRuntimeChanges, WhatARouteCatalogChangeRetires) {
  auto base = test::routes_of({test::route("web", {"bastion"}), test::route(" DB ", {"bastion"})});
  struct Case {
    std::string what;
    std::function<void(routing::RouteCatalog&)> change;
    bool installed;
    bool paths_changed;
    std::set<std::string> affected;
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}, false, false, {}},
      {"revision", [](auto& c) { c.revision = 9; }, true, false, {}},
      {"observed", [](auto& c) { c.observed["r1"] = routing::Json::object(); }, true, false, {}},
      {"description", [](auto& c) { c.routes.at("web").description = "x"; }, true, true, {"web"}},
      {"removed route", [](auto& c) { c.routes.erase(" DB "); }, true, true, {"db"}},
      {"added route", [](auto& c) { c.routes.emplace("app", test::route("app", {})); }, true, true, {"app"}},
      {"devices", [](auto& c) { c.devices["d1"] = routing::Json::object(); }, true, true, {}},
  };
  for (const auto& c : cases) {
    auto next = base;
    c.change(next);
    auto change = route_runtime_changes(base, next);
    EXPECT_EQ(change.installed, c.installed) << c.what;
    EXPECT_EQ(change.paths_changed, c.paths_changed) << c.what;
    EXPECT_EQ(change.affected_servers, c.affected) << c.what;
  }
}

TEST(RouteRuntime, ReplaceInstallsAndSnapshotsAreCopies) {
  auto runtime = test::make_runtime({}, test::routes_of({test::route("web", {"bastion"})}));
  auto derived = ssh_runtime_derive(runtime);
  auto next = test::routes_of({test::route("db", {})});
  next.revision = 4;
  EXPECT_FALSE(run(route_runtime_replace(runtime, run(route_runtime_snapshot(runtime)))).installed);
  EXPECT_TRUE(run(route_runtime_replace(runtime, next)).installed);
  auto seen = run(route_runtime_snapshot(derived));
  EXPECT_EQ(seen, next);
  seen.routes.clear();
  EXPECT_EQ(run(route_runtime_snapshot(runtime)).routes.size(), 1u);
}

TEST(RouteHopServerName, OnlyExistingHopsAreTranslated) {
  auto runtime = test::make_runtime(
      {}, test::routes_of({test::route("web", {"bastion", "db"}), test::route("db", {"jump"}, "dev/1")}));
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"web", "web"},
      {"@route/web/0", "bastion"},
      {"@route/web/+1", "db"},
      {"@route/web/2", "@route/web/2"},
      {"@route/web/-1", "@route/web/-1"},
      {"@route/web/", "@route/web/"},
      {"@route/web", "@route/web"},
      {"@route/gone/0", "@route/gone/0"},
      {"@route/@device/dev/1/db/0", "jump"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(route_hop_server_name(runtime, c.name)), c.expected) << c.name;
}

TEST(RouteTargetsDigest, FollowsWhatDecidesTheRouteTargets) {
  auto runtime = test::make_runtime(test::catalog_of({test::server("web", "w"), test::server("bastion", "b")}));
  auto spec = test::route("web", {"Bastion "});
  const auto reference = run(route_targets_digest(runtime, spec));
  EXPECT_EQ(reference.size(), 64u);
  EXPECT_EQ(reference.find_first_not_of("0123456789abcdef"), std::string::npos);

  struct Case {
    std::string what;
    std::function<void(config::ServerConfig&)> change;
    bool changes_digest;
  };
  const Case cases[] = {
      {"port", [](auto& s) { s.port = 2222; }, true},
      {"allow patterns", [](auto& s) { s.allow_patterns = {"^ls$"}; }, true},
      {"deny patterns", [](auto& s) { s.deny_patterns = {"rm"}; }, true},
      {"user", [](auto& s) { s.user = "u"; }, true},
      {"jump", [](auto& s) { s.proxy_jump = "x"; }, true},
      {"policy", [](auto& s) { s.policy.sandbox = "workspace"; }, true},
      {"password", [](auto& s) { s.password = base::SecretString("pw"); }, false},
      {"description", [](auto& s) { s.description = "d"; }, false},
  };
  for (const auto& c : cases) {
    auto bastion = test::server("bastion", "b");
    c.change(bastion);
    auto edited = test::catalog_of({test::server("web", "w"), bastion});
    run([&]() -> boost::asio::awaitable<void> { (co_await runtime.catalog->write()).replace(std::move(edited)); }());
    EXPECT_EQ(run(route_targets_digest(runtime, spec)) != reference, c.changes_digest) << c.what;
  }

  EXPECT_EQ(error_of(route_targets_digest(runtime, test::route("web", {"Gone"}))),
            "SSH server not found: Gone; use ssh_list_servers");
  EXPECT_EQ(error_of(route_targets_digest(runtime, test::route("", {}))),
            "route target must be a catalog server name");
}

class RoutePathView : public ::testing::Test {
 protected:
  static SshRuntime build() {
    auto a = test::server("a", "a.host");
    a.proxy_jump = "b";
    auto b = test::server("b", "b.host");
    b.proxy_jump = "a";
    auto off = test::route("off", {"plain"});
    off.enabled = false;
    return test::make_runtime(
        test::catalog_of({a, b, test::server("plain", "p.host", 2200), test::server("off", "o"),
                          test::server("web", "w.host"), test::server("bastion", "b2.host")}),
        test::routes_of({off, test::route("web", {"bastion", "plain"})}));
  }
  SshRuntime runtime = build();
};

TEST_F(RoutePathView, ServerWithoutRouteOrJump) {
  auto view = run(route_path_view(runtime, "plain"));
  EXPECT_EQ(view.dump(),
            R"({"desired":null,"hops":[{"addressScope":"this-device","hasProxyCommand":false,"host":"p.host",)"
            R"("mode":"unrestricted","port":2200,"proxyJump":null,"server":"plain"}],"observation":"endpoint )"
            R"(addresses are interpreted by the previous hop; only observed records claim runtime state",)"
            R"("observed":null,"server":"plain"})");
}

TEST_F(RoutePathView, ManagedRouteRunsFromTheFirstHop) {
  runtime.ingress->record("web", {{"state", "up"}});
  auto view = run(route_path_view(runtime, "web"));
  ASSERT_EQ(view["hops"].size(), 3u);
  EXPECT_EQ(view["hops"][0]["server"], "bastion");
  EXPECT_EQ(view["hops"][0]["addressScope"], "this-device");
  EXPECT_EQ(view["hops"][1]["server"], "plain");
  EXPECT_EQ(view["hops"][1]["addressScope"], "@route/web/0");
  EXPECT_EQ(view["hops"][1]["proxyJump"], "bastion");
  EXPECT_EQ(view["hops"][2]["server"], "web");
  EXPECT_EQ(view["hops"][2]["proxyJump"], "plain");
  EXPECT_EQ(view["desired"]["server"], "web");
  EXPECT_EQ(view["observed"]["state"], "up");
}

TEST_F(RoutePathView, DisabledRouteHasNoHops) {
  auto view = run(route_path_view(runtime, "off"));
  EXPECT_FALSE(view.contains("hops"));
  EXPECT_FALSE(view.contains("observation"));
  EXPECT_EQ(view["enabled"], false);
  EXPECT_EQ(view["desired"]["enabled"], false);
}

TEST_F(RoutePathView, CyclesAndResolutionFailures) {
  EXPECT_EQ(error_of(route_path_view(runtime, "a")), "SSH route cycle or hop limit exceeded");
  EXPECT_EQ(error_of(route_path_view(runtime, "nope")), "SSH server not found: nope");
}

}  // namespace
}  // namespace fernquill::ssh
