#include "routing/network_state.h"

#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "error_of.h"
#include "routing/topology_state.h"
#include "support/temp_dir.h"

namespace fernquill::routing {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

constexpr const char* kRoute =
    R"({"server":"db1","via":["jump"],"description":"","sourceDevice":null,"sourceInstance":null,)"
    R"("ingress":null,"resources":[],"enabled":true})";

std::string catalog_with_route(std::uint64_t revision = 3) {
  return R"({"observed":{},"revoked":{},"owned":[],"revision":)" + std::to_string(revision) +
         R"(,"routes":{"db1":)" + kRoute + R"(},"devices":{},"resources":{}})";
}

std::string state_text(const std::string& catalog) {
  return R"({"catalog":)" + catalog +
         R"(,"plans":{"p1":{"planId":"p1"}},"applied":{"p0":2},"receipts":{"p0":{"state":"done"}}})";
}

base::Environment env_of(base::Environment::Vars vars) { return base::Environment(std::move(vars)); }

TEST(NetworkStatePath, FollowsTheCatalogFileUnlessNamed) {
  struct Case {
    base::Environment::Vars vars;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"FERNQUILL_CONFIG_PATH", "/srv/fq/catalog.toml"}, {"HOME", "/home/u"}}, "/srv/fq/network.json"},
      {{{"FERNQUILL_CONFIG_PATH", "rel/servers.toml"}}, "rel/network.json"},
      {{{"HOME", "/home/u"}}, "/home/u/.fernquill/network.json"},
      {{{"FERNQUILL_NETWORK_STATE", "/var/lib/state.json"}, {"FERNQUILL_CONFIG_PATH", "/srv/fq/catalog.toml"}},
       "/var/lib/state.json"},
      // Set to an empty value: the path is empty, not the default.
      {{{"FERNQUILL_NETWORK_STATE", ""}, {"HOME", "/home/u"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    EXPECT_EQ(network_state_path(env_of(c.vars)), c.expected);
  }
  EXPECT_EQ(network_state_path_for_catalog("/etc/fq/servers.toml", env_of({})), "/etc/fq/network.json");
}

TEST(NetworkStateLoad, MissingOrEmptyPathGivesAnEmptyCatalog) {
  test::TempDir dir;
  EXPECT_EQ(network_state_load_optional(dir / "network.json"), RouteCatalog{});
  EXPECT_EQ(network_state_load_optional(network_state_path(env_of({{"FERNQUILL_NETWORK_STATE", ""}}))),
            RouteCatalog{});
  const auto loaded = load_topology_state(dir / "network.json");
  EXPECT_TRUE(loaded.bytes.empty());
  EXPECT_EQ(loaded.state, State{});
}

TEST(NetworkStateLoad, ReadsTheCatalogBesideTheConfiguredCatalogFile) {
  test::TempDir dir;
  dir.write("conf/network.json", state_text(catalog_with_route()));
  const auto env = env_of({{"FERNQUILL_CONFIG_PATH", (dir / "conf/servers.toml").string()}});
  const RouteCatalog catalog = network_state_load_optional(network_state_path(env));
  EXPECT_EQ(catalog.revision, 3u);
  ASSERT_EQ(catalog.routes.count("db1"), 1u);
  EXPECT_EQ(catalog.routes.at("db1").via, std::vector<std::string>{"jump"});
  EXPECT_EQ(serialize_route_catalog_text(catalog), catalog_with_route());
}

TEST(TopologyState, ReadsBothFormsAndKeepsTheBytes) {
  test::TempDir dir;
  const std::string text = state_text(catalog_with_route());
  const auto path = dir.write("network.json", " \n" + text + "\r\n\t ");
  const auto loaded = load_topology_state(path);
  EXPECT_EQ(loaded.bytes, " \n" + text + "\r\n\t ");
  EXPECT_EQ(loaded.state.applied.at("p0"), 2u);
  EXPECT_EQ(loaded.state.plans.at("p1")["planId"], "p1");
  EXPECT_EQ(loaded.state.receipts.size(), 1u);

  const std::string array_form =
      "[" + catalog_with_route() + R"(,{"p1":{"planId":"p1"}},{"p0":2},{"p0":{"state":"done"}}])";
  EXPECT_EQ(read_topology_state_text(array_form), loaded.state);
}

TEST(TopologyState, RefusesMalformedStates) {
  const std::string catalog = catalog_with_route();
  const std::string kNames = "one of `catalog`, `plans`, `applied`, `receipts`";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"catalog":)" + catalog + R"(,"plans":{},"applied":{}})", "missing field `receipts`"},
      {R"({"plans":{},"applied":{},"receipts":{}})", "missing field `catalog`"},
      {R"({"catalog":)" + catalog + R"(,"plans":{},"applied":{},"receipts":{},"extra":1})",
       "unknown field `extra`, expected " + kNames},
      {R"({"catalog":)" + catalog + R"(,"catalog":)" + catalog + R"(,"plans":{},"applied":{},"receipts":{}})",
       "duplicate field `catalog`"},
      {R"({"catalog":)" + catalog + R"(,"plans":{},"applied":{"p":-1},"receipts":{}})",
       "invalid value: integer `-1`, expected u64"},
      {"[" + catalog + R"(,{},{}])", "invalid length 3, expected 4 elements"},
      {state_text(catalog) + " x", "invalid JSON at byte " + std::to_string(state_text(catalog).size() + 2)},
      {R"({"catalog":{"revision":0},"plans":{},"applied":{},"receipts":{}})", "missing field `routes`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of([&] { read_topology_state_text(c.text); }), c.message);
  }
  // A key repeated inside one of the maps keeps the later entry.
  const State state =
      read_topology_state_text(R"({"catalog":)" + catalog + R"(,"plans":{},"applied":{"p":1,"p":2},"receipts":{}})");
  EXPECT_EQ(state.applied.at("p"), 2u);
}

TEST(TopologyState, LoadValidatesTheCatalog) {
  test::TempDir dir;
  std::string bad_route = state_text(catalog_with_route());
  bad_route.replace(bad_route.find(R"("via":["jump"])"), 14, R"("via":["DB1"])");
  EXPECT_EQ(error_of([&] { load_topology_state(dir.write("loop.json", bad_route)); }),
            "route contains an empty, reserved or repeated server; loops are forbidden");

  std::string devices;
  for (int i = 0; i < 257; ++i) devices += (i ? "," : "") + ("\"d" + std::to_string(i) + "\":{}");
  const std::string crowded = R"({"catalog":{"revision":0,"routes":{},"devices":{)" + devices +
                              R"(}},"plans":{},"applied":{},"receipts":{}})";
  EXPECT_EQ(error_of([&] { network_state_load_optional(dir.write("crowded.json", crowded)); }),
            "network topology limit exceeded");
}

TEST(TopologyState, ReadsUpToFourMebibytes) {
  test::TempDir dir;
  const std::string text = state_text(catalog_with_route());
  std::string exact = text + std::string(kTopologyStateLimit - text.size(), ' ');
  ASSERT_EQ(exact.size(), 4194304u);
  EXPECT_EQ(network_state_load_optional(dir.write("exact.json", exact)).revision, 3u);

  const auto over = dir.write("over.json", exact + " ");
  EXPECT_EQ(error_of([&] { network_state_load_optional(over); }),
            over.string() + " exceeds its 4194304-byte limit");
}

TEST(TopologyState, ManyMapEntriesLoadWithoutQuadraticWork) {
  // A state file near its limit may hold hundreds of thousands of map
  // entries; repeated keys among them must not rescan the map either.
  std::string applied;
  constexpr int kEntries = 250000;
  for (int i = 0; i < kEntries; ++i) {
    if (i != 0) applied += ',';
    applied += "\"p" + std::to_string(i) + "\":" + std::to_string(i);
  }
  for (int i = 0; i < 1000; ++i) applied += ",\"p" + std::to_string(kEntries - 1) + "\":7";
  const std::string text = R"({"catalog":{"revision":0,"routes":{}},"plans":{},"applied":{)" + applied +
                           R"(},"receipts":{}})";
  ASSERT_LE(text.size(), kTopologyStateLimit);
  test::TempDir dir;
  const auto loaded = load_topology_state(dir.write("big.json", text));
  EXPECT_EQ(loaded.state.applied.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(loaded.state.applied.at("p" + std::to_string(kEntries - 1)), 7u);
}

TEST(TopologyState, UnreadableFileReportsTheOpenOrRead) {
  test::TempDir dir;
  fs::create_directories(dir / "a-directory");
  const auto directory_error = testing::error_value_of([&] { network_state_load_optional(dir / "a-directory"); });
  EXPECT_EQ(directory_error.message(), "reading " + (dir / "a-directory").string());

  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  const auto locked = dir.write("locked.json", state_text(catalog_with_route()), 0000);
  const auto error = testing::error_value_of([&] { network_state_load_optional(locked); });
  EXPECT_EQ(error.message(), "opening " + locked.string());
  EXPECT_EQ(error.kind(), base::ErrorKind::permission_denied);
}

}  // namespace
}  // namespace fernquill::routing
