#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json_reader.h"
#include "config/catalog_rules.h"
#include "config/server_config.h"

namespace fernquill::config {
namespace {

std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

ServerConfig sample() {
  RawServerConfig raw;
  raw.host = "10.0.0.5";
  raw.user = "deploy";
  raw.password = base::SecretString("pw");
  return catalog_manage_server_apply("web", std::move(raw), "toml");
}

TEST(ServerConfigJsonTest, DefaultRecordWritesPlainMembersInOrder) {
  const auto json = server_config_to_json(sample());
  EXPECT_EQ(member_names(json),
            (std::vector<std::string>{"name", "host", "user", "password", "key_path", "passphrase", "port",
                                      "default_dir", "sudo_password", "description", "platform", "proxy_jump",
                                      "proxy_command", "mode", "allow_patterns", "deny_patterns", "audit_log",
                                      "source"}));
  EXPECT_TRUE(json["key_path"].is_null());
  EXPECT_EQ(json["password"], "pw");
}

TEST(ServerConfigJsonTest, CenterBlockAndPolicyAppearOnlyWhenNotDefault) {
  ServerConfig config = sample();
  config.center.server_uid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  config.center.credential_tier = CredentialTier::ca_only;
  config.center.restricted_accounts.readonly = "viewer";
  config.policy.guard = "deny";
  const auto json = server_config_to_json(config);
  EXPECT_EQ(member_names(json),
            (std::vector<std::string>{"name", "serverUid", "credentialTier", "sudoDelivery", "manualMaintenance",
                                      "restrictedAccounts", "host", "user", "password", "key_path", "passphrase",
                                      "port", "default_dir", "sudo_password", "description", "platform",
                                      "proxy_jump", "proxy_command", "mode", "allow_patterns", "deny_patterns",
                                      "guard", "guard_lifecycle", "sandbox", "sandbox_writable_roots", "audit_log",
                                      "source"}));
  EXPECT_EQ(json["credentialTier"], "ca-only");
  EXPECT_EQ(json["restrictedAccounts"].dump(), R"({"readonly":"viewer"})");

  const ServerConfig back = server_config_from_json(nlohmann::json::parse(json.dump()));
  EXPECT_EQ(back.center, config.center);
  EXPECT_EQ(back.policy, config.policy);
  EXPECT_EQ(back.password->reveal(), "pw");
  EXPECT_EQ(server_config_to_json(back), json);
}

TEST(ServerConfigJsonTest, ReadingRequiresCoreMembersAndChecksCertValidity) {
  auto error_of = [](std::string_view text) -> std::string {
    try {
      server_config_from_json(base::parse_json_strict(text, "server"));
    } catch (const base::Error& e) {
      return e.message();
    }
    return "";
  };
  const std::string minimal =
      R"("name":"web","host":"h","port":22,"mode":"unrestricted","allow_patterns":[],"deny_patterns":[],"source":"center")";
  EXPECT_EQ(error_of("{" + minimal + "}"), "");
  EXPECT_EQ(error_of(R"({"name":"web"})"), "missing field `host`");
  EXPECT_EQ(error_of("{" + minimal + R"(,"targetCertValiditySeconds":901})"),
            "targetCertValiditySeconds must be between 300 and 900 seconds");
  EXPECT_EQ(error_of("{" + minimal + R"(,"targetCertValiditySeconds":299})"),
            "targetCertValiditySeconds must be between 300 and 900 seconds");
  EXPECT_EQ(error_of("{" + minimal + R"(,"targetCertValiditySeconds":900,"credentialTier":"future"})"), "");

  const auto read = server_config_from_json(nlohmann::json::parse("{" + minimal + R"(,"credentialTier":"future"})"));
  EXPECT_EQ(read.center.credential_tier, CredentialTier::unknown);
}

}  // namespace
}  // namespace fernquill::config
