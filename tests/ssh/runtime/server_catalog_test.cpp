#include "ssh/runtime/server_catalog.h"

#include <functional>

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace fernquill::ssh {
namespace {

TEST(CatalogSummary, JsonForm) {
  CatalogReloadSummary summary{{"a"}, {}, {}, 3};
  EXPECT_EQ(catalog_summary_json(summary).dump(), R"({"added":["a"],"updated":[],"removed":[],"total":3})");
}

TEST(CatalogNames, LookupKeyIsTrimmedAndAsciiLowerCased) {
  EXPECT_EQ(catalog_name_key("  Web-A\t"), "web-a");
  EXPECT_EQ(catalog_name_key("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // only ASCII letters fold
  auto catalog = test::catalog_of({test::server("web-a", "w")});
  EXPECT_NE(catalog_lookup(catalog, "web-a"), nullptr);
  EXPECT_EQ(catalog_lookup(catalog, "Web-A"), nullptr);
}

TEST(CatalogChanges, SortsEveryKindOfChange) {
  auto base = test::server("web", "w");
  base.center.server_uid = "00000000-0000-4000-8000-000000000001";
  base.center.target_cert_validity_seconds = 900;

  struct Case {
    std::string what;
    std::function<void(config::ServerConfig&)> change;
    bool updated;
    bool connection_changed;
    std::optional<std::uint64_t> lowered_to;
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}, false, false, std::nullopt},
      {"description", [](auto& s) { s.description = "d"; }, true, false, std::nullopt},
      {"mode", [](auto& s) { s.mode = "readonly"; }, true, false, std::nullopt},
      {"sudo password", [](auto& s) { s.sudo_password = base::SecretString("x"); }, true, false, std::nullopt},
      {"access stamp", [](auto& s) { s.access_stamp[0] = 1; }, true, false, std::nullopt},
      {"host", [](auto& s) { s.host = "w2"; }, true, true, std::nullopt},
      {"port", [](auto& s) { s.port = 2; }, true, true, std::nullopt},
      {"password", [](auto& s) { s.password = base::SecretString("x"); }, true, true, std::nullopt},
      {"jump", [](auto& s) { s.proxy_jump = "j"; }, true, true, std::nullopt},
      {"private key",
       [](auto& s) { s.private_key = std::make_shared<const base::SecretString>("k"); }, true, true,
       std::nullopt},
      {"tier", [](auto& s) { s.center.credential_tier = config::CredentialTier::ca; }, true, true, std::nullopt},
      {"validity lowered", [](auto& s) { s.center.target_cert_validity_seconds = 300; }, true, false, 300},
      {"validity raised",
       [](auto& s) {
         s.center.target_cert_validity_seconds = 900;
         s.description = "same limit";
       },
       true, false, std::nullopt},
      {"other uid",
       [](auto& s) {
         s.center.server_uid = "00000000-0000-4000-8000-000000000002";
         s.center.target_cert_validity_seconds = 300;
       },
       true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto next = base;
    c.change(next);
    auto changes = catalog_changes(test::catalog_of({base}), test::catalog_of({next}));
    EXPECT_EQ(!changes.updated.empty(), c.updated) << c.what;
    EXPECT_EQ(!changes.connection_changed.empty(), c.connection_changed) << c.what;
    if (c.lowered_to) {
      EXPECT_EQ(changes.validity_lowered, (std::map<std::string, std::uint64_t>{{*base.center.server_uid, 300}}))
          << c.what;
    } else {
      EXPECT_TRUE(changes.validity_lowered.empty()) << c.what;
    }
    EXPECT_TRUE(changes.added.empty() && changes.removed.empty()) << c.what;
  }
}

TEST(CatalogChanges, EqualPrivateKeysInDifferentCopiesAreTheSame) {
  auto a = test::server("web", "w");
  a.private_key = std::make_shared<const base::SecretString>("k");
  auto b = a;
  b.private_key = std::make_shared<const base::SecretString>("k");
  EXPECT_FALSE(server_config_differs(a, b));
}

TEST(CatalogChanges, AddedAndRemoved) {
  auto changes = catalog_changes(test::catalog_of({test::server("a", "1"), test::server("b", "2")}),
                                 test::catalog_of({test::server("b", "2"), test::server("c", "3")}));
  EXPECT_EQ(changes.added, std::vector<std::string>{"c"});
  EXPECT_EQ(changes.removed, std::vector<std::string>{"a"});
  EXPECT_TRUE(changes.updated.empty());
  auto fresh = catalog_changes({}, test::catalog_of({test::server("a", "1")}));
  EXPECT_EQ(fresh.added, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace fernquill::ssh
