#include "ssh/runtime/connection_utils.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/runtime/route_selection.h"

namespace fernquill::ssh {
namespace {

using test::run;

TEST(ConnectionErrors, Texts) {
  EXPECT_EQ(missing_key_error("/k").message(), "SSH key does not exist: /k");
  auto wrapped = key_load_context("/k", base::Error("bad key"));
  EXPECT_EQ(wrapped.message(), "loading SSH private key /k");
  EXPECT_EQ(wrapped.full(), "loading SSH private key /k: bad key");
  EXPECT_EQ(connect_timeout_error("web").message(), "SSH connection to web timed out after 65000 ms");
  EXPECT_EQ(auth_timeout_error("web").message(), "SSH authentication for web timed out after 20000 ms");
  EXPECT_EQ(key_login_verify_timeout_error("web").message(),
            "verifying the SSH key login to web timed out after 65000 ms");
  EXPECT_EQ(current_exe_error(std::make_error_code(std::errc::no_such_file_or_directory)).full(),
            "locating the running FernQuill binary: No such file or directory");
}

TEST(LoginUser, RecordThenUserVariableThenRoot) {
  base::Environment with_user(base::Environment::Vars{{"USER", "deploy"}});
  base::Environment without;
  auto user = [](const std::optional<std::string>& given, const base::Environment& env) {
    return login_user_or_root(login_user_or_environment(given, env));
  };
  EXPECT_EQ(user(std::nullopt, with_user), "deploy");
  EXPECT_EQ(user(std::nullopt, without), "root");
  EXPECT_EQ(user(std::string("admin"), with_user), "admin");
  EXPECT_EQ(user(std::string(""), with_user), "");
}

TEST(StaticEntryMatches, NameAccountValueAndPlatformCase) {
  auto linux_server = test::server("web", "w");
  auto windows_server = test::server("win", "w");
  windows_server.platform = "Windows";
  const std::vector<RecordedLoginEntry> entries = {
      {"Static", "admin", "Key-A", nlohmann::json::object()},
      {"static", "admin", "Key-B", std::nullopt},
      {"static", "admin", "Key-C", nlohmann::json::object()},
      {"static", "other", "Key-D", nlohmann::json::object()},
  };
  struct Case {
    std::string account;
    std::string text;
    bool on_linux;
    bool on_windows;
  };
  const Case cases[] = {
      {"admin", "Key-C", true, true},
      {"admin", "key-c", false, true},
      {"admin", "Key-A", false, false},  // wrong entry name
      {"admin", "Key-B", false, false},  // no JSON value
      {"admin", "Key-D", false, false},  // other account
      {"other", "Key-D", true, true},
      {"Admin", "Key-C", false, false},
      {"admin", "Key-CC", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_entry_matches(entries, c.account, c.text, linux_server), c.on_linux) << c.text;
    EXPECT_EQ(static_entry_matches(entries, c.account, c.text, windows_server), c.on_windows) << c.text;
  }
}

TEST(IngressKeyIdentity, DigestIsTheFingerprintOfThePublicKey) {
  ssh_key raw = nullptr;
  ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw), SSH_OK);
  SharedSshKey key(raw, ssh_key_free);
  auto identity = ingress_key_identity(key);
  EXPECT_EQ(identity.key, key);

  ssh_key pub = nullptr;
  ASSERT_EQ(ssh_pki_export_privkey_to_pubkey(raw, &pub), SSH_OK);
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length), SSH_OK);
  ASSERT_EQ(length, 32u);
  EXPECT_TRUE(std::equal(identity.digest.begin(), identity.digest.end(), hash));
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(pub);
  EXPECT_THROW(ingress_key_identity(nullptr), base::Error);
}

TEST(RoutesForServer, TrimmedCaseFoldedExactMatches) {
  auto routes = test::routes_of({test::route(" Web ", {"a"}), test::route("web-a", {}),
                                 test::route("web", {"b"}, "dev")});
  auto found = routes_for_server(routes.routes, "web");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].server, " Web ");  // key " Web " sorts before "@device/..."
  EXPECT_EQ(found[1].sourceDevice, "dev");
}

class RouteSelection : public ::testing::Test {
 protected:
  std::optional<routing::RouteSpec> select(const routing::RouteCatalog& routes, std::string name) {
    auto runtime = test::make_runtime({}, routes);
    runtime.local_nodes->set_device_lookup([](const std::optional<std::string>& instance) {
      if (instance == "broken") throw base::Error("local node failed");
      if (instance == "empty") return std::optional<std::string>();
      return std::optional<std::string>(instance ? "dev-" + *instance : "dev-main");
    });
    return run(route_select_for_server(runtime, std::move(name)));
  }
  static routing::RouteSpec from(std::string device, std::optional<std::string> instance = std::nullopt) {
    auto spec = test::route("web", {"hop-" + device}, device);
    spec.sourceInstance = std::move(instance);
    return spec;
  }
};

TEST_F(RouteSelection, Choices) {
  routing::RouteCatalog none;
  EXPECT_FALSE(select(none, "web"));

  // Two routes without a device: the greater key wins.
  routing::RouteCatalog plain;
  plain.routes["a"] = test::route("web", {"x"});
  plain.routes["b"] = test::route("WEB", {"y"});
  EXPECT_EQ(select(plain, "Web-A"), std::nullopt);
  EXPECT_EQ(select(plain, "Web")->via, std::vector<std::string>{"y"});

  // A route of this device wins over the fallback; another device's is skipped.
  auto mixed = plain;
  mixed.routes["c"] = from("dev-main");
  mixed.routes["d"] = from("dev-elsewhere");
  EXPECT_EQ(select(mixed, "web")->sourceDevice, "dev-main");
  routing::RouteCatalog foreign;
  foreign.routes["d"] = from("dev-elsewhere");
  EXPECT_FALSE(select(foreign, "web"));
  routing::RouteCatalog unconfigured;
  unconfigured.routes["e"] = from("dev-main", "empty");
  EXPECT_FALSE(select(unconfigured, "web"));
}

TEST_F(RouteSelection, Failures) {
  auto twice = test::routes_of({test::route("web", {"x"})});
  twice.routes["c"] = from("dev-n1", "n1");
  twice.routes["d"] = from("dev-n1", "n1");
  EXPECT_EQ(test::error_of([&]() -> boost::asio::awaitable<void> {
              auto runtime = test::make_runtime({}, twice);
              runtime.local_nodes->set_device_lookup(
                  [](const std::optional<std::string>& instance) { return "dev-" + instance.value_or("main"); });
              co_await route_select_for_server(runtime, "web");
            }()),
            "multiple local device routes match this server; retain one active source route");
  routing::RouteCatalog broken;
  broken.routes["c"] = from("dev-x", "broken");
  EXPECT_THROW(select(broken, "web"), base::Error);
}

}  // namespace
}  // namespace fernquill::ssh
