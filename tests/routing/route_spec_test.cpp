#include "routing/route_spec.h"

#include <string>

#include <gtest/gtest.h>

#include "error_of.h"
#include "routing/route_json_text.h"

namespace fernquill::routing {
namespace {

using testing::error_of;

Json parse(std::string_view text) {
  return parse_route_json_text(text, [](const JsonPath&) { return false; });
}

RouteSpec read(std::string_view text) { return route_spec_deserialize(parse(text)); }

std::string write(const RouteSpec& route) { return compact_json_text(route_spec_serialize(route)); }

TEST(RouteSpec, MinimalRouteTakesDefaultsAndWritesAllMembers) {
  const RouteSpec route = read(R"({"server":"a","via":[]})");
  EXPECT_EQ(route.server, "a");
  EXPECT_TRUE(route.via.empty());
  EXPECT_EQ(route.description, "");
  EXPECT_FALSE(route.sourceDevice);
  EXPECT_FALSE(route.sourceInstance);
  EXPECT_FALSE(route.ingress);
  EXPECT_TRUE(route.resources.empty());
  EXPECT_TRUE(route.enabled);
  EXPECT_EQ(write(route),
            R"({"server":"a","via":[],"description":"","sourceDevice":null,"sourceInstance":null,)"
            R"("ingress":null,"resources":[],"enabled":true})");
}

TEST(RouteSpec, FullRouteRoundTripsInDeclarationOrder) {
  const std::string text =
      R"({"server":"db1","via":["jump","@device/5f0c/edge"],"description":"primary",)"
      R"("sourceDevice":"67e55044-10b1-426f-9247-bb680e5fe0c8","sourceInstance":"main",)"
      R"("ingress":{"kind":"native","device":"d2","gateway":"10.0.0.1:2222","target":"127.0.0.1:22"},)"
      R"("resources":["r1","r2"],"enabled":false})";
  const RouteSpec route = read(text);
  EXPECT_EQ(write(route), text);
  // Members in another order read the same record.
  EXPECT_EQ(read(R"({"enabled":false,"resources":["r1","r2"],"ingress":{"target":"127.0.0.1:22",)"
                 R"("gateway":"10.0.0.1:2222","device":"d2","kind":"native"},"sourceInstance":"main",)"
                 R"("sourceDevice":"67e55044-10b1-426f-9247-bb680e5fe0c8","description":"primary",)"
                 R"("via":["jump","@device/5f0c/edge"],"server":"db1"})"),
            route);
}

TEST(RouteSpec, NullAndAbsentOptionalsReadTheSame) {
  const RouteSpec absent = read(R"({"server":"a","via":[]})");
  const RouteSpec nulls =
      read(R"({"server":"a","via":[],"sourceDevice":null,"sourceInstance":null,"ingress":null})");
  EXPECT_EQ(absent, nulls);
}

TEST(RouteSpec, P2pIngressWithKindLastTakesDefaultsAndWritesKindFirst) {
  const RouteSpec route = read(
      R"({"server":"a","via":[],"sourceDevice":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
      R"("ingress":{"device":"d1","target":"127.0.0.1:22","kind":"p2p"}})");
  ASSERT_TRUE(route.ingress);
  const auto* p2p = std::get_if<Ingress::P2p>(&route.ingress->value);
  ASSERT_NE(p2p, nullptr);
  EXPECT_EQ(p2p->device, "d1");
  EXPECT_EQ(p2p->protocol, LinkProtocol::automatic);
  EXPECT_FALSE(p2p->coordinator);
  EXPECT_FALSE(p2p->fallback);
  EXPECT_EQ(p2p->timeout_ms, 8000u);
  EXPECT_EQ(compact_json_text(route_spec_serialize(route)["ingress"]),
            R"({"kind":"p2p","device":"d1","target":"127.0.0.1:22","protocol":"auto","coordinator":null,)"
            R"("fallback":false,"timeout_ms":8000})");
}

TEST(RouteSpec, IngressEndpointsReadAsAddressesAndWriteCanonically) {
  const RouteSpec route = read(
      R"({"server":"a","via":[],"ingress":{"kind":"p2p","device":"d","target":"[0:0::1]:22",)"
      R"("protocol":"quic","coordinator":"c","fallback":true,"timeout_ms":50}})");
  const auto& p2p = std::get<Ingress::P2p>(route.ingress->value);
  EXPECT_EQ(socket_address_text(p2p.target), "[::1]:22");
  EXPECT_EQ(p2p.protocol, LinkProtocol::quic);
  EXPECT_EQ(p2p.coordinator, "c");
  EXPECT_TRUE(p2p.fallback);
  EXPECT_EQ(p2p.timeout_ms, 50u);  // limits belong to validation
  EXPECT_EQ(route_spec_serialize(route)["ingress"]["target"], "[::1]:22");
}

TEST(RouteSpec, RefusesMalformedRecordsWithTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string kRouteNames =
      "one of `server`, `via`, `description`, `sourceDevice`, `sourceInstance`, `ingress`, `resources`, `enabled`";
  const Case cases[] = {
      {R"({})", "missing field `server`"},
      {R"({"server":"a"})", "missing field `via`"},
      {R"({"via":[]})", "missing field `server`"},
      {R"({"server":"a","via":[],"Server":"b"})", "unknown field `Server`, expected " + kRouteNames},
      {R"({"server":"a","server":"b","via":[]})", "duplicate field `server`"},
      {R"({"server":"a","via":[],"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"server":"a","via":null})", "invalid type: null, expected a sequence"},
      {R"({"server":"a","via":[],"description":null})", "invalid type: null, expected a string"},
      {R"(["a",[]])", "invalid type: sequence, expected a map"},
      // Ingress faults.
      {R"({"server":"a","via":[],"ingress":{"device":"d","target":"127.0.0.1:22"}})", "missing field `kind`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"P2P","device":"d","target":"127.0.0.1:22"}})",
       "unknown variant `P2P`, expected `p2p` or `native`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","device":"d","target":"127.0.0.1:22","gateway":"1.2.3.4:1"}})",
       "unknown field `gateway`, expected one of `device`, `target`, `protocol`, `coordinator`, `fallback`, "
       "`timeout_ms`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"native","device":"d","target":"1.2.3.4:1","timeout_ms":5}})",
       "unknown field `timeout_ms`, expected one of `device`, `gateway`, `target`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","target":"127.0.0.1:22"}})", "missing field `device`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","device":"d"}})", "missing field `target`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"native","device":"d","target":"1.2.3.4:1"}})",
       "missing field `gateway`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","device":"d","target":"localhost:22"}})",
       "invalid socket address syntax"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","device":"d","target":"1.2.3.4:1","protocol":"udp"}})",
       "unknown variant `udp`, expected one of `auto`, `quic`, `tcp`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","kind":"p2p","device":"d","target":"1.2.3.4:1"}})",
       "duplicate field `kind`"},
      {R"({"server":"a","via":[],"ingress":{"kind":"p2p","device":"d","target":"1.2.3.4:1","timeout_ms":-1}})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of([&] { read(c.text); }), c.message);
  }
}

}  // namespace
}  // namespace fernquill::routing
