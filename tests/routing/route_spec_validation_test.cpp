#include "routing/route_spec_validation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_of.h"

namespace fernquill::routing {
namespace {

using testing::error_of;

constexpr const char* kDevice = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kLoop = "route contains an empty, reserved or repeated server; loops are forbidden";

RouteSpec route_to(std::string server, std::vector<std::string> via = {}) {
  RouteSpec route;
  route.server = std::move(server);
  route.via = std::move(via);
  return route;
}

Ingress p2p(std::string_view target, std::uint64_t timeout_ms = 8000) {
  Ingress::P2p out;
  out.device = "receiver";
  out.target = parse_socket_address(target);
  out.timeout_ms = timeout_ms;
  return Ingress{out};
}

Ingress native(std::string_view gateway, std::string_view target) {
  return Ingress{Ingress::Native{"gateway", parse_socket_address(gateway), parse_socket_address(target)}};
}

RouteSpec with_ingress(Ingress ingress, std::optional<std::string> device = kDevice) {
  RouteSpec route = route_to("db1");
  route.sourceDevice = std::move(device);
  route.ingress = std::move(ingress);
  return route;
}

std::vector<std::string> names(std::size_t count, std::string_view stem) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

std::string check(const RouteSpec& route) {
  return error_of([&] { validate_route_spec(route); });
}

TEST(ValidateRouteSpec, TargetForm) {
  EXPECT_EQ(check(route_to("db1")), "<no error>");
  for (const std::string bad : {"", "   ", "\t\u3000", "@route/x/db1", "@device/abc/db1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(check(route_to(bad)), "route target must be a catalog server name");
  }
  for (const std::string good : {"@devicex", "@route", "@Route/x"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(check(route_to(good)), "<no error>");
  }
  // The target form is reported before too many hops.
  EXPECT_EQ(check(route_to("", names(9, "h"))), "route target must be a catalog server name");
}

TEST(ValidateRouteSpec, HopAndResourceLimits) {
  EXPECT_EQ(check(route_to("db1", names(8, "h"))), "<no error>");
  EXPECT_EQ(check(route_to("db1", names(9, "h"))), "at most 8 explicit SSH hops are supported");
  // Nine hops that also repeat a name still report the count.
  EXPECT_EQ(check(route_to("db1", std::vector<std::string>(9, "j"))), "at most 8 explicit SSH hops are supported");

  RouteSpec route = route_to("db1");
  route.resources = names(32, "r");
  EXPECT_EQ(check(route), "<no error>");
  route.resources.push_back("one-more");
  EXPECT_EQ(check(route), "route resource limit exceeded");
}

TEST(ValidateRouteSpec, InitiatingDevice) {
  EXPECT_EQ(check(with_ingress(p2p("127.0.0.1:22"), std::nullopt)), "native/P2P ingress must name its initiating device");
  // Even an ingress that is otherwise unusable reports the missing device.
  EXPECT_EQ(check(with_ingress(p2p("0.0.0.0:0", 1), std::nullopt)), "native/P2P ingress must name its initiating device");

  RouteSpec route = route_to("db1");
  route.sourceDevice = "not-a-uuid";
  EXPECT_EQ(check(route), "invalid character: found `n` at 1");
  for (const std::string& good : {std::string("{") + kDevice + "}", std::string("urn:uuid:") + kDevice,
                                 std::string("67E5504410B1426F9247BB680E5FE0C8")}) {
    SCOPED_TRACE(good);
    route.sourceDevice = good;
    EXPECT_EQ(check(route), "<no error>");
  }
}

TEST(ValidateRouteSpec, IngressTimeoutAndEndpoints) {
  struct Case {
    Ingress ingress;
    std::string expected;
  };
  const Case cases[] = {
      {p2p("127.0.0.1:22", 99), "P2P timeout must be 100..120000 milliseconds"},
      {p2p("127.0.0.1:22", 120001), "P2P timeout must be 100..120000 milliseconds"},
      {p2p("127.0.0.1:22", 100), "<no error>"},
      {p2p("127.0.0.1:22", 120000), "<no error>"},
      {p2p("[::1]:22"), "<no error>"},
      {p2p("255.255.255.255:22"), "<no error>"},
      {p2p("0.0.0.0:22"), "invalid endpoint: 0.0.0.0:22"},
      {p2p("10.0.0.1:0"), "invalid endpoint: 10.0.0.1:0"},
      {p2p("239.1.1.1:22"), "invalid endpoint: 239.1.1.1:22"},
      {p2p("[0::0]:22"), "invalid endpoint: [::]:22"},
      {p2p("[FF02::1]:22"), "invalid endpoint: [ff02::1]:22"},
      // The time-out is checked before the target.
      {p2p("0.0.0.0:22", 5), "P2P timeout must be 100..120000 milliseconds"},
      // A native ingress has no time-out; its gateway is checked first.
      {native("10.0.0.1:2222", "127.0.0.1:22"), "<no error>"},
      {native("0.0.0.0:2222", "224.0.0.1:22"), "invalid endpoint: 0.0.0.0:2222"},
      {native("10.0.0.1:2222", "224.0.0.1:22"), "invalid endpoint: 224.0.0.1:22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(check(with_ingress(c.ingress)), c.expected);
  }
}

TEST(ValidateRouteSpec, HopsAndLoops) {
  struct Case {
    std::string server;
    std::vector<std::string> via;
    std::string expected;
  };
  const Case cases[] = {
      {"db1", {"jump", "JUMP"}, kLoop},
      {"db1", {"DB1"}, kLoop},
      {"db1", {" jump", "jump"}, "<no error>"},  // not trimmed for the comparison
      {"db1", {"@device/67e55044/edge"}, "<no error>"},
      {"db1", {"@route/x/y"}, kLoop},
      {"db1", {""}, kLoop},
      {"db1", {" \t"}, kLoop},
      {"Σerver", {"σERVER"}, kLoop},  // compared under the Unicode lower-case mapping
      {"\u0130x", {"i\u0307x"}, kLoop},  // capital I with dot lowers to two characters
      {"Ix", {"\u0130x"}, "<no error>"},
      {"db1", {"jump", "edge"}, "<no error>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(check(route_to(c.server, c.via)), c.expected);
  }
}

}  // namespace
}  // namespace fernquill::routing
