#include "ssh/runtime/resolve_target.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace fernquill::ssh {
namespace {

using test::error_of;
using test::run;

class ResolveTarget : public ::testing::Test {
 protected:
  static SshRuntime build() {
    auto web = test::server("web", "web.internal");
    web.proxy_jump = "old-jump";
    web.proxy_command = "nc %h %p";
    auto bastion = test::server("bastion", "bastion.example");
    bastion.proxy_jump = "elsewhere";
    auto off = test::server("off", "off.internal");
    auto direct = test::server("direct", "direct.internal");
    auto routed = test::route("web", {"bastion", "db", "mid"});
    auto disabled = test::route("off", {"bastion"});
    disabled.enabled = false;
    auto device = test::route("db", {"bastion", "web"}, "dev-1");
    auto empty = test::route("direct", {});
    return test::make_runtime(
        test::catalog_of({web, bastion, off, direct, test::server("db", "db.internal", 2200),
                          test::server("mid", "mid.internal")}),
        test::routes_of({routed, disabled, device, empty}),
        routing::ExecutionRoutes{{"db", {"10.9.9.9", 4022}}, {"@route/web/0", {"10.1.1.1", 2022}}});
  }

  SshRuntime runtime = build();

  config::ServerConfig resolve(std::string name) { return run(ssh_resolve_target(runtime, std::move(name))); }
  std::string failure(std::string name) { return error_of(ssh_resolve_target(runtime, std::move(name))); }
};

TEST_F(ResolveTarget, EveryRefusalHasItsMessage) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"nope", "SSH server not found: nope"},
      {" Nope ", "SSH server not found:  Nope "},
      {"off", "managed route is disabled"},
      {"@route/web", "invalid internal route hop"},
      {"@route/", "invalid internal route hop"},
      {"@route/gone/0", "managed route no longer exists"},
      {"@route/web/", "cannot parse integer from empty string"},
      {"@route/web/+", "invalid digit found in string"},
      {"@route/web/-1", "invalid digit found in string"},
      {"@route/web/1x", "invalid digit found in string"},
      {"@route/web/18446744073709551616", "number too large to fit in target type"},
      {"@route/web/3", "route hop is out of range"},
      {"@route/web/18446744073709551615", "route hop is out of range"},
      {"@route/@device/dev-1/db/5", "route hop is out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.name), c.message) << c.name;
  // Both locks are released on every failure.
  EXPECT_TRUE(runtime.routes->lock().try_write().has_value());
  EXPECT_TRUE(runtime.catalog->lock().try_write().has_value());
}

TEST_F(ResolveTarget, NamesAreTrimmedAndLowerCased) {
  auto target = resolve(" DB\t");
  EXPECT_EQ(target.name, "db");
  EXPECT_EQ(target.host, "10.9.9.9");  // execution route of "db"
  EXPECT_EQ(target.port, 4022);
}

TEST_F(ResolveTarget, ManagedRouteDecidesTheJump) {
  auto target = resolve("web");
  EXPECT_EQ(target.proxy_jump, "@route/web/2");
  EXPECT_FALSE(target.proxy_command);
  EXPECT_EQ(target.host, "web.internal");

  auto hop0 = resolve("@route/web/0");
  EXPECT_EQ(hop0.name, "@route/web/0");
  EXPECT_EQ(hop0.host, "10.1.1.1");  // execution route keyed by the whole address
  EXPECT_EQ(hop0.port, 2022);
  EXPECT_FALSE(hop0.proxy_jump);  // the hop server's own jump is not used

  auto hop1 = resolve("@route/web/+1");
  EXPECT_EQ(hop1.name, "@route/web/+1");
  EXPECT_EQ(hop1.host, "db.internal");  // the execution route of "db" does not reach its hop address
  EXPECT_EQ(hop1.port, 2200);
  EXPECT_EQ(hop1.proxy_jump, "@route/web/0");
}

TEST_F(ResolveTarget, RouteWithoutHopsClearsTheJump) {
  auto target = resolve("direct");
  EXPECT_FALSE(target.proxy_jump);
  EXPECT_FALSE(target.proxy_command);
}

TEST_F(ResolveTarget, DisabledRouteStillResolvesItsAddresses) {
  EXPECT_EQ(resolve("@route/off/0").host, "bastion.example");
}

TEST_F(ResolveTarget, DeviceLabelsSplitAtTheLastSlash) {
  auto hop = resolve("@route/@device/dev-1/db/1");
  EXPECT_EQ(hop.host, "web.internal");
  EXPECT_EQ(hop.proxy_jump, "@route/@device/dev-1/db/0");
  // The device route belongs to another device: "db" itself is reached directly.
  EXPECT_FALSE(resolve("db").proxy_jump);
}

TEST_F(ResolveTarget, LocalDeviceRouteWins) {
  runtime.local_nodes->set_device_lookup([](const std::optional<std::string>&) { return std::string("dev-1"); });
  EXPECT_EQ(resolve("db").proxy_jump, "@route/@device/dev-1/db/1");
}

TEST_F(ResolveTarget, HopServerRemovedOrHidden) {
  runtime = test::make_runtime(test::catalog_of({test::server("web", "w")}),
                               test::routes_of({test::route("web", {"bastion"})}));
  EXPECT_EQ(failure("@route/web/0"), "route hop server was removed");
  runtime.target_adjuster = std::make_shared<const TargetAdjuster>(
      [](config::ServerConfig record) -> std::optional<config::ServerConfig> {
        if (record.name == "web") return std::nullopt;
        return record;
      });
  EXPECT_EQ(failure("web"), "SSH server not found: web");
}

TEST_F(ResolveTarget, AdjusterReplacesTheRecord) {
  runtime.target_adjuster = std::make_shared<const TargetAdjuster>([](config::ServerConfig record) {
    record.user = "adjusted";
    return std::optional<config::ServerConfig>(std::move(record));
  });
  EXPECT_EQ(resolve("bastion").user, "adjusted");
  EXPECT_EQ(resolve("@route/web/0").user, "adjusted");
}

TEST_F(ResolveTarget, LeaseFlagIsCopiedIntoTheTarget) {
  EXPECT_FALSE(resolve("bastion").lease_expired);
  runtime.gate->set_lease_expired(true);
  EXPECT_TRUE(resolve("bastion").lease_expired);
  EXPECT_TRUE(resolve("@route/web/0").lease_expired);
}

TEST_F(ResolveTarget, ManagementModeLooksUpProfilesOnly) {
  runtime.management_mode = true;
  EXPECT_EQ(failure("@route/web/0"), "SSH management profile not found: @route/web/0");
  EXPECT_EQ(failure("nope"), "SSH management profile not found: nope");
  auto target = resolve("web");
  EXPECT_EQ(target.proxy_jump, "old-jump");  // no route selection in management mode
  EXPECT_EQ(target.proxy_command, "nc %h %p");
}

TEST_F(ResolveTarget, AccessRefusals) {
  {
    DisconnectingServersGuard guard(runtime.gate, {"db"});
    EXPECT_EQ(failure("DB"), "server DB is being disconnected because its access changed");
    EXPECT_EQ(failure("@route/web/1"), "server db is being disconnected because its access changed");
    EXPECT_EQ(resolve("bastion").name, "bastion");
  }
  runtime.gate->mark_device(AccessState::Revoked);
  EXPECT_EQ(failure("bastion"), "this device's access was revoked");
  runtime.caller->fill(AccessState::Frozen);
  EXPECT_EQ(failure("nope"), "this caller's access is frozen; wait for a center administrator to unfreeze it");
}

TEST_F(ResolveTarget, TheCatalogCopyIsNotShared) {
  auto target = resolve("bastion");
  target.host = "changed";
  EXPECT_EQ(resolve("bastion").host, "bastion.example");
}

// While a writer holds the route runtime, a resolution waits for it without
// taking the catalog's lock: route first, then catalog. A route address gets
// no route selection, so only the order of the two locks holds it back.
TEST_F(ResolveTarget, TakesTheRouteLockBeforeTheCatalogLock) {
  boost::asio::io_context io;
  std::optional<config::ServerConfig> result;
  std::optional<RouteRuntimeCell::Writer> route_writer;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { route_writer.emplace(co_await runtime.routes->write()); },
      boost::asio::detached);
  io.restart();
  io.poll();
  ASSERT_TRUE(route_writer);
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { result = co_await ssh_resolve_target(runtime, "@route/web/0"); },
      boost::asio::detached);
  io.restart();
  io.poll();
  EXPECT_FALSE(result);
  EXPECT_EQ(runtime.catalog->lock().readers(), 0u);
  EXPECT_TRUE(runtime.catalog->lock().try_write().has_value());
  route_writer.reset();
  io.restart();
  io.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->name, "@route/web/0");
  EXPECT_EQ(runtime.routes->lock().readers(), 0u);
  EXPECT_EQ(runtime.catalog->lock().readers(), 0u);
}

// A frozen caller fails before any lock is taken.
TEST_F(ResolveTarget, CallerRefusalNeedsNoLock) {
  runtime.caller->fill(AccessState::Revoked);
  boost::asio::io_context io;
  std::string message;
  std::optional<RouteRuntimeCell::Writer> route_writer;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { route_writer.emplace(co_await runtime.routes->write()); },
      boost::asio::detached);
  io.restart();
  io.poll();
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        try {
          co_await ssh_resolve_target(runtime, "bastion");
        } catch (const std::exception& e) {
          message = e.what();
        }
      },
      boost::asio::detached);
  io.restart();
  io.poll();
  EXPECT_EQ(message, "this caller's access was revoked");
}

}  // namespace
}  // namespace fernquill::ssh
