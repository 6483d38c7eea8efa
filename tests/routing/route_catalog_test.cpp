#include "routing/route_catalog.h"

#include <string>

#include <gtest/gtest.h>

#include "error_of.h"

namespace fernquill::routing {
namespace {

using testing::error_of;

constexpr const char* kEmptyWritten =
    R"({"observed":{},"revoked":{},"owned":[],"revision":0,"routes":{},"devices":{},"resources":{}})";

TEST(RouteCatalog, EmptyCatalogReadsAndWritesAllMembers) {
  const RouteCatalog catalog = deserialize_route_catalog_text(R"({"revision": 0, "routes": {}})");
  EXPECT_EQ(catalog, RouteCatalog{});
  EXPECT_EQ(serialize_route_catalog_text(catalog), kEmptyWritten);
}

TEST(RouteCatalog, CarriesEveryMemberThroughAReadAndWrite) {
  const std::string text =
      R"({"observed":{"res-1":{"state":"healthy","at":5}},"revoked":{"d1":["ssh-ed25519 AAAA x"]},)"
      R"("owned":[{"device":"d2","n":2},{"device":"d1","n":1}],"revision":18446744073709551615,)"
      R"("routes":{"a":{"server":"a","via":[],"description":"","sourceDevice":null,"sourceInstance":null,)"
      R"("ingress":null,"resources":[],"enabled":true}},"devices":{"d1":{"id":"d1","platform":"linux"}},)"
      R"("resources":{"res-1":{"id":"res-1"}}})";
  const RouteCatalog catalog = deserialize_route_catalog_text(text);
  EXPECT_EQ(catalog.revision, 18446744073709551615u);
  EXPECT_EQ(serialize_route_catalog_text(catalog), text);
  // Members in reverse order read the same catalog; writing restores the order.
  const std::string reversed =
      R"({"resources":{"res-1":{"id":"res-1"}},"devices":{"d1":{"id":"d1","platform":"linux"}},)"
      R"("routes":{"a":{"server":"a","via":[],"description":"","sourceDevice":null,"sourceInstance":null,)"
      R"("ingress":null,"resources":[],"enabled":true}},"revision":18446744073709551615,)"
      R"("owned":[{"device":"d2","n":2},{"device":"d1","n":1}],"revoked":{"d1":["ssh-ed25519 AAAA x"]},)"
      R"("observed":{"res-1":{"state":"healthy","at":5}}})";
  EXPECT_EQ(deserialize_route_catalog_text(reversed), catalog);
}

TEST(RouteCatalog, WritesRoutesInKeyByteOrder) {
  RouteCatalog catalog;
  for (const std::string key : {"b", "a", "@device/x/a"}) {
    RouteSpec route;
    route.server = key.back() == 'b' ? "b" : "a";
    catalog.routes.emplace(key, route);
  }
  const Json written = serialize_route_catalog(catalog);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written["routes"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"@device/x/a", "a", "b"}));
}

TEST(RouteCatalog, RepeatedRouteKeyKeepsTheLaterRoute) {
  const RouteCatalog catalog = deserialize_route_catalog_text(
      R"({"revision":1,"routes":{"a":{"server":"first","via":[]},"a":{"server":"second","via":[]}}})");
  ASSERT_EQ(catalog.routes.size(), 1u);
  EXPECT_EQ(catalog.routes.at("a").server, "second");
}

TEST(RouteCatalog, RefusesMalformedCatalogs) {
  const std::string kNames =
      "one of `observed`, `revoked`, `owned`, `revision`, `routes`, `devices`, `resources`";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({})", "missing field `revision`"},
      {R"({"revision":0})", "missing field `routes`"},
      {R"({"routes":{}})", "missing field `revision`"},
      {R"({"revision":0,"Routes":{}})", "unknown field `Routes`, expected " + kNames},
      {R"({"version":0,"revision":0,"routes":{}})", "unknown field `version`, expected " + kNames},
      {R"({"revision":0,"routes":{},"routes":{}})", "duplicate field `routes`"},
      {R"({"revision":0,"routes":{},"devices":null})", "invalid type: null, expected a map"},
      {R"({"revision":0,"routes":{},"owned":null})", "invalid type: null, expected a sequence"},
      {R"({"revision":-1,"routes":{}})", "invalid value: integer `-1`, expected u64"},
      {R"({"revision":1.5,"routes":{}})", "invalid type: floating point, expected u64"},
      {R"({"revision":1e2,"routes":{}})", "invalid type: floating point, expected u64"},
      {R"({"revision":"3","routes":{}})", "invalid type: string, expected u64"},
      {R"({"revision":18446744073709551616,"routes":{}})", "invalid type: floating point, expected u64"},
      {R"({"revision":0,"routes":{},"revoked":{"d":[1]}})", "invalid type: integer, expected a string"},
      {R"({"revision":0,"routes":{"a":{"server":"a"}}})", "missing field `via`"},
      {R"({"revision":0,"routes":{"a":{"server":"a","via":[],"via":[]}}})", "duplicate field `via`"},
      {R"({"revision":0,"routes":{}} x)", "invalid JSON at byte 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of([&] { deserialize_route_catalog_text(c.text); }), c.message);
  }
}

}  // namespace
}  // namespace fernquill::routing
