#include "ssh/runtime/runtime.h"

#include <fstream>

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "ssh/runtime/record_view.h"
#include "ssh/runtime/resolve_target.h"
#include "support/temp_dir.h"

namespace fernquill::ssh {
namespace {

using test::run;

class StoreOf : public CatalogStore {
 public:
  explicit StoreOf(bool memory) : memory_(memory) {}
  bool memory_only() const override { return memory_; }

 private:
  bool memory_;
};

bool is_uuid_v4(const std::string& text) {
  if (text.size() != 36 || text[14] != '4') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos) {
      return false;
    }
  }
  return std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

TEST(SshRuntime, DerivedInstancesShareTheCatalogAndOwnTheirIdentity) {
  auto runtime = test::make_runtime(test::catalog_of({test::server("web", "w")}));
  EXPECT_FALSE(runtime.identity);
  EXPECT_TRUE(runtime.background_owner);
  auto first = ssh_runtime_derive(runtime);
  auto second = ssh_runtime_derive(runtime);

  ASSERT_TRUE(first.identity && second.identity);
  EXPECT_TRUE(is_uuid_v4(first.identity->instance_id)) << first.identity->instance_id;
  EXPECT_NE(first.identity->instance_id, second.identity->instance_id);
  EXPECT_EQ(first.identity->catalog_source, "local_configuration");
  EXPECT_EQ(first.identity->process_id, static_cast<std::int64_t>(::getpid()));
  EXPECT_NE(first.instance_number, second.instance_number);
  EXPECT_NE(first.instance_number, runtime.instance_number);

  EXPECT_EQ(first.catalog, runtime.catalog);
  EXPECT_EQ(first.routes, runtime.routes);
  EXPECT_EQ(first.gate, runtime.gate);
  EXPECT_EQ(first.tunnel_registries, runtime.tunnel_registries);
  EXPECT_EQ(first.cert_cache, runtime.cert_cache);
  EXPECT_NE(first.caller, runtime.caller);

  // A derived instance does not own the shared background work, nor does an
  // instance derived from it.
  EXPECT_FALSE(first.background_owner);
  EXPECT_FALSE(ssh_runtime_derive(first).background_owner);

  // Closing one caller leaves the others open; the device gate reaches all.
  first.caller->fill(AccessState::Revoked);
  EXPECT_EQ(test::error_of(ssh_resolve_target(first, "web")), "this caller's access was revoked");
  EXPECT_EQ(run(ssh_resolve_target(second, "web")).host, "w");
  runtime.gate->mark_device(AccessState::Frozen);
  EXPECT_EQ(test::error_of(ssh_resolve_target(second, "web")),
            "this device's access is frozen; wait for a center administrator to unfreeze it");
}

TEST(SshRuntime, CatalogSourceLabelFollowsTheStore) {
  auto runtime = test::make_runtime({});
  EXPECT_EQ(catalog_source_label(runtime), "local_configuration");
  runtime.catalog_store = std::make_shared<StoreOf>(true);
  EXPECT_EQ(ssh_runtime_derive(runtime).identity->catalog_source, "memory_only");
  runtime.catalog_store = std::make_shared<StoreOf>(false);
  EXPECT_EQ(ssh_runtime_derive(runtime).identity->catalog_source, "encrypted_center_store");
  auto center = build_center_ssh_runtime(std::make_shared<StoreOf>(true), {}, {}, base::Environment());
  EXPECT_EQ(ssh_runtime_derive(center).identity->catalog_source, "memory_only");
  EXPECT_TRUE(center.execution_routes->empty());
}

TEST(SshRuntime, PathsComeFromTheEnvironment) {
  base::Environment env(base::Environment::Vars{{"HOME", "/home/u"}});
  auto runtime = ssh_runtime_new({}, {}, {}, env);
  EXPECT_EQ(runtime.catalog_path, "/home/u/.fernquill/servers.toml");
  EXPECT_FALSE(runtime.env_path);
  EXPECT_EQ(runtime.network_state_path, "/home/u/.fernquill/network.json");
  EXPECT_EQ(runtime.local_nodes->path(), "/home/u/.fernquill/fernquill-device");

  env.set("FERNQUILL_CONFIG_PATH", "/etc/fq/servers.toml");
  env.set("FERNQUILL_NETWORK_STATE", "/var/fq/state.json");
  runtime = ssh_runtime_new({}, {}, {}, env);
  EXPECT_EQ(runtime.network_state_path, "/var/fq/state.json");
  EXPECT_EQ(runtime.local_nodes->path(), "/etc/fq/fernquill-device");
}

TEST(SshRuntime, BuiltFromPathsReadsBesideTheCatalogFile) {
  fernquill::test::TempDir dir;
  const auto catalog_file = dir.path() / "servers.toml";
  std::ofstream(catalog_file) << "[ssh_servers.Web]\nhost = \"web.example\"\nport = 2200\n";
  base::Environment env(base::Environment::Vars{{"HOME", "/nonexistent-home"}});

  auto runtime = build_ssh_runtime_from_paths(catalog_file, std::nullopt, env);
  EXPECT_EQ(runtime.catalog_path, catalog_file);
  EXPECT_EQ(runtime.network_state_path, dir.path() / "network.json");
  EXPECT_EQ(runtime.local_nodes->path(), dir.path() / "fernquill-device");
  auto target = run(ssh_resolve_target(runtime, "WEB"));
  EXPECT_EQ(target.host, "web.example");
  EXPECT_EQ(target.port, 2200);

  // The first failing step's error, unchanged.
  env.set("FERNQUILL_EXECUTION_ROUTES", "not toml [");
  try {
    build_ssh_runtime_from_paths(catalog_file, std::nullopt, env);
    FAIL() << "built";
  } catch (const base::Error& error) {
    EXPECT_EQ(error.message(), "invalid host-local execution routes");
  }
}

TEST(RecordViews, CopiesAreIndependent) {
  auto web = test::server("web", "w");
  web.private_key = std::make_shared<const base::SecretString>("key text");
  auto runtime = test::make_runtime(test::catalog_of({web, test::server("db", "d")}));

  auto listed = run(catalog_list_servers(runtime));
  ASSERT_EQ(listed.size(), 2u);
  for (auto& entry : listed) {
    EXPECT_FALSE(entry.lease_expired);
    entry.host = "changed";
    entry.allow_patterns.push_back("x");
  }
  auto again = run(catalog_list_servers(runtime));
  for (const auto& entry : again) {
    EXPECT_NE(entry.host, "changed");
    EXPECT_TRUE(entry.allow_patterns.empty());
  }

  // The in-memory key is shared with the record, not duplicated; dropping the
  // copy leaves the record's key in place.
  const auto* stored = &again[1];
  ASSERT_EQ(stored->name, "web");
  EXPECT_EQ(stored->private_key, web.private_key);
  listed.clear();
  again.clear();
  EXPECT_EQ(web.private_key->reveal(), "key text");
}

TEST(RecordViews, LeaseFlagAndAdjuster) {
  auto web = test::server("web", "w");
  web.lease_expired = true;  // what the record holds does not matter
  auto runtime = test::make_runtime(test::catalog_of({web, test::server("db", "d")}));
  EXPECT_FALSE(run(catalog_list_servers(runtime))[1].lease_expired);
  runtime.gate->set_lease_expired(true);
  for (const auto& entry : run(catalog_list_servers(runtime))) EXPECT_TRUE(entry.lease_expired);

  runtime.target_adjuster = std::make_shared<const TargetAdjuster>(
      [](config::ServerConfig record) -> std::optional<config::ServerConfig> {
        if (record.name == "db") return std::nullopt;
        return record;
      });
  auto listed = run(catalog_list_servers(runtime));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "web");
  EXPECT_TRUE(run(catalog_list_servers(test::make_runtime({}))).empty());
}

}  // namespace
}  // namespace fernquill::ssh
