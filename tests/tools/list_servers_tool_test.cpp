#include "tools/list_servers_tool.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fernquill::tools {
namespace {

using config::ServerConfig;

ServerConfig entry(std::string source = "toml") {
  ServerConfig config;
  config.name = "web1";
  config.host = "10.0.0.5";
  config.source = std::move(source);
  return config;
}

TEST(ListServersAuthentication, FirstMatchingRuleWins) {
  struct Case {
    const char* what;
    std::function<void(ServerConfig&)> setup;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"nothing set", [](ServerConfig&) {}, "agent_or_default"},
      {"key path", [](ServerConfig& c) { c.key_path = "/keys/id"; }, "key"},
      {"password and key path",
       [](ServerConfig& c) {
         c.password = base::SecretString("pw");
         c.key_path = "/keys/id";
       },
       "password"},
      {"passphrase and key path",
       [](ServerConfig& c) {
         c.passphrase = base::SecretString("pp");
         c.key_path = "/keys/id";
       },
       "key_with_passphrase_or_agent"},
      {"in-memory key",
       [](ServerConfig& c) {
         c.source = "center";
         c.private_key = std::make_shared<const base::SecretString>("key");
       },
       "key"},
      {"center entry without credentials", [](ServerConfig& c) { c.source = "center"; }, "not_configured"},
      {"certificate tier over a password",
       [](ServerConfig& c) {
         c.center.credential_tier = config::CredentialTier::ca_only;
         c.password = base::SecretString("pw");
       },
       "certificate"},
      {"unknown tier", [](ServerConfig& c) { c.center.credential_tier = config::CredentialTier::unknown; },
       "unavailable"},
      {"unknown unavailability over a certificate",
       [](ServerConfig& c) {
         c.center.credential_tier = config::CredentialTier::ca;
         c.center.credential_unavailable = config::CredentialUnavailableReason::unknown;
       },
       "unavailable"},
      {"known unavailability",
       [](ServerConfig& c) {
         c.center.credential_tier = config::CredentialTier::ca;
         c.center.credential_unavailable = config::CredentialUnavailableReason::login_account_required;
       },
       "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerConfig config = entry();
    c.setup(config);
    EXPECT_EQ(list_servers_authentication(config), c.expected);
  }
}

TEST(ListServersEntry, BrokenPolicyIsListedWithItsError) {
  ServerConfig config = entry();
  config.mode = "readonly";
  config.deny_patterns = {"("};
  const auto listed = list_servers_entry(config);
  EXPECT_EQ(listed["mode"], "readonly");
  ASSERT_TRUE(listed.contains("policyError"));
  EXPECT_FALSE(listed["policyError"].get<std::string>().empty());

  config = entry();
  config.mode = "yolo";
  EXPECT_TRUE(list_servers_entry(config).contains("policyError"));
  EXPECT_FALSE(list_servers_entry(entry()).contains("policyError"));
}

TEST(ListServersEntry, CenterEntriesAreCentral) {
  ServerConfig config = entry("center");
  config.proxy_jump = "bastion";
  const auto listed = list_servers_entry(config);
  EXPECT_EQ(listed["source"], "central");
  EXPECT_EQ(listed["proxyJump"], "bastion");
  EXPECT_EQ(listed["addressScope"], "bastion");
  EXPECT_EQ(list_servers_entry(entry("env"))["source"], "env");
}

}  // namespace
}  // namespace fernquill::tools
