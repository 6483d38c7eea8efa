#include <gtest/gtest.h>

#include "base/error.h"
#include "config/catalog_rules.h"

namespace fernquill::config {
namespace {

RawServerConfig raw_with_host(std::string host = "10.0.0.5") {
  RawServerConfig raw;
  raw.host = std::move(host);
  return raw;
}

std::string build_error(RawServerConfig raw) {
  try {
    catalog_manage_server_apply("web", std::move(raw), "toml");
  } catch (const base::Error& e) {
    return e.message();
  }
  return "";
}

TEST(CatalogServerApplyTest, AliasesResolveByPrecedence) {
  RawServerConfig raw = raw_with_host();
  raw.user = "root";
  raw.username = "ignored";
  raw.keypath = "/k/second";
  raw.ssh_key = "/k/third";
  raw.cwd = "/srv";
  raw.proxycommand = "nc %h %p";
  ServerConfig config = catalog_manage_server_apply("web", std::move(raw), "toml");
  EXPECT_EQ(config.user, "root");
  EXPECT_EQ(config.key_path, "/k/second");
  EXPECT_EQ(config.default_dir, "/srv");
  EXPECT_EQ(config.proxy_command, "nc %h %p");

  RawServerConfig both = raw_with_host();
  both.key_path = "/k/first";
  both.ssh_key = "/k/third";
  both.username = "deploy";
  config = catalog_manage_server_apply("web", std::move(both), "toml");
  EXPECT_EQ(config.key_path, "/k/first");
  EXPECT_EQ(config.user, "deploy");
}

TEST(CatalogServerApplyTest, HostModePlatformAndDefaults) {
  EXPECT_EQ(build_error(RawServerConfig{}), "SSH server web is missing host");
  EXPECT_EQ(build_error(raw_with_host("   ")), "SSH server web is missing host");
  EXPECT_EQ(build_error(raw_with_host("\u00a0\t")), "SSH server web is missing host");

  RawServerConfig raw = raw_with_host("  host.example  ");
  raw.mode = "  ReadOnly ";
  raw.platform = " Linux";
  ServerConfig config = catalog_manage_server_apply("web", std::move(raw), "env");
  EXPECT_EQ(config.host, "  host.example  ");
  EXPECT_EQ(config.mode, "readonly");
  EXPECT_EQ(config.platform, " linux");
  EXPECT_EQ(config.port, 22);
  EXPECT_EQ(config.source, "env");
  EXPECT_TRUE(config.policy.is_default());
  EXPECT_TRUE(config.center.is_default());

  RawServerConfig blank_mode = raw_with_host();
  blank_mode.mode = "  ";
  blank_mode.port = 0;
  config = catalog_manage_server_apply("web", std::move(blank_mode), "toml");
  EXPECT_EQ(config.mode, "unrestricted");
  EXPECT_EQ(config.port, 0);
}

TEST(CatalogServerApplyTest, PatternTextIsSplitButListsStayAsWritten) {
  RawServerConfig raw = raw_with_host();
  raw.allow_patterns = std::string("^ls;; ^cat ");
  raw.deny_patterns = std::vector<std::string>{"^ls ", ""};
  const ServerConfig config = catalog_manage_server_apply("web", std::move(raw), "toml");
  EXPECT_EQ(config.allow_patterns, (std::vector<std::string>{"^ls", "^cat"}));
  EXPECT_EQ(config.deny_patterns, (std::vector<std::string>{"^ls ", ""}));
}

struct ValidationCase {
  std::string name;
  std::function<void(ServerConfig&)> change;
  std::string expected;  // empty: valid
};

TEST(ValidateServerEntryTest, FirstFailureWithExactSentence) {
  const std::string policy = "server web has an invalid execution policy: ";
  const std::string refused = "; every operation on it is refused";
  const ValidationCase cases[] = {
      {"defaults", [](ServerConfig&) {}, ""},
      {"unknown mode", [](ServerConfig& c) { c.mode = "audit"; },
       "server web has an invalid policy configuration: unknown mode audit" + refused},
      {"bad allow pattern index",
       [](ServerConfig& c) { c.allow_patterns = {"^ok$", "(unbalanced"}; },
       "server web has an invalid policy configuration: allow_patterns[1] is not a valid regular expression" + refused},
      {"bad deny pattern", [](ServerConfig& c) { c.deny_patterns = {"["}; },
       "server web has an invalid policy configuration: deny_patterns[0] is not a valid regular expression" + refused},
      {"guard capitalised", [](ServerConfig& c) { c.policy.guard = "Deny"; },
       policy + "unknown guard action Deny" + refused},
      {"guard lifecycle", [](ServerConfig& c) { c.policy.guard_lifecycle = "ask"; },
       policy + "unknown guard_lifecycle action ask" + refused},
      {"workspace no platform", [](ServerConfig& c) { c.policy.sandbox = "workspace"; }, ""},
      {"workspace on windows",
       [](ServerConfig& c) {
         c.policy.sandbox = "workspace";
         c.platform = "Windows";
       },
       policy + "the workspace sandbox requires Linux" + refused},
      {"process no platform", [](ServerConfig& c) { c.policy.sandbox = "process"; },
       policy + "the process sandbox requires Windows" + refused},
      {"process on windows",
       [](ServerConfig& c) {
         c.policy.sandbox = "process";
         c.platform = "WINDOWS";
       },
       ""},
      {"unknown sandbox", [](ServerConfig& c) { c.policy.sandbox = "jail"; },
       policy + "unknown sandbox profile jail" + refused},
      {"root alone", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {"/"}; }, ""},
      {"relative root", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {"srv"}; },
       policy + "sandbox_writable_roots must contain absolute Linux paths" + refused},
      {"empty root", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {""}; },
       policy + "sandbox_writable_roots must contain absolute Linux paths" + refused},
      {"trailing slash", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {"/srv/"}; },
       policy + "sandbox_writable_roots cannot contain empty, '.' or '..' components or NUL" + refused},
      {"doubled slash", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {"/srv//x"}; },
       policy + "sandbox_writable_roots cannot contain empty, '.' or '..' components or NUL" + refused},
      {"dot component", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {"/srv/./x"}; },
       policy + "sandbox_writable_roots cannot contain empty, '.' or '..' components or NUL" + refused},
      {"nul", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {std::string("/a\0b", 4)}; },
       policy + "sandbox_writable_roots cannot contain empty, '.' or '..' components or NUL" + refused},
      {"duplicate", [](ServerConfig& c) { c.policy.sandbox_writable_roots = {"/srv", "/tmp", "/srv"}; },
       policy + "sandbox_writable_roots cannot contain duplicate paths" + refused},
      {"mode before patterns",
       [](ServerConfig& c) {
         c.mode = "x";
         c.allow_patterns = {"("};
       },
       "server web has an invalid policy configuration: unknown mode x" + refused},
  };
  for (const auto& c : cases) {
    ServerConfig config = catalog_manage_server_apply("web", raw_with_host(), "toml");
    c.change(config);
    std::string message;
    try {
      validate_server_entry(config, config.mode);
    } catch (const base::Error& e) {
      message = e.message();
    }
    EXPECT_EQ(message, c.expected) << c.name;
  }
}

TEST(ValidateServerEntryTest, ReturnsTheMode) {
  ServerConfig config = catalog_manage_server_apply("web", raw_with_host(), "toml");
  EXPECT_EQ(validate_server_entry(config, "restricted"), ExecutionMode::restricted);
  EXPECT_EQ(validate_server_entry(config, "readonly"), ExecutionMode::readonly);
  EXPECT_EQ(validate_server_entry(config, "unrestricted"), ExecutionMode::unrestricted);
}

TEST(ExecutionPolicyTranscriptTest, DefaultPolicyAddsNothingAndChangesShowUp) {
  const identity::Transcript base = identity::transcript_push_field({}, "record");
  EXPECT_EQ(execution_policy_transcript(base, execution_policy_default()), base);

  ExecutionPolicy changed;
  changed.guard_lifecycle = "confirm";
  const auto extended = execution_policy_transcript(base, changed);
  identity::Transcript expected = base;
  expected = identity::transcript_push_field(std::move(expected), "fernquill-execution-policy-v1");
  expected = identity::transcript_push_field(std::move(expected), "confirm");
  expected = identity::transcript_push_field(std::move(expected), "confirm");
  expected = identity::transcript_push_field(std::move(expected), "off");
  expected = identity::transcript_push_u64(std::move(expected), 0);
  EXPECT_EQ(extended, expected);

  ExecutionPolicy roots;
  roots.sandbox_writable_roots = {"/srv"};
  EXPECT_NE(execution_policy_transcript(base, roots), base);
}

}  // namespace
}  // namespace fernquill::config
