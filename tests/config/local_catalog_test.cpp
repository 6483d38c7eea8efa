#include "config/local_catalog.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace fernquill::config {
namespace {

class LocalCatalogTest : public ::testing::Test {
 protected:
  ServerCatalog load(base::Environment::Vars vars = {}) {
    vars.try_emplace("HOME", dir.path().string());
    const base::Environment env(std::move(vars));
    return local_catalog_load(local_catalog_paths(env), env);
  }

  std::string load_error(base::Environment::Vars vars = {}) {
    try {
      load(std::move(vars));
    } catch (const base::Error& e) {
      return e.message();
    }
    return "";
  }

  void write_catalog(std::string_view text) { dir.write(".fernquill/servers.toml", text); }

  test::TempDir dir;
};

TEST_F(LocalCatalogTest, PathsFollowTheVariables) {
  const base::Environment defaults(base::Environment::Vars{{"HOME", "/home/ana"}});
  LocalCatalogPaths paths = local_catalog_paths(defaults);
  EXPECT_EQ(paths.catalog, "/home/ana/.fernquill/servers.toml");
  EXPECT_FALSE(paths.env_file.has_value());  // no implicit ".env"

  const base::Environment set(base::Environment::Vars{
      {"HOME", "/home/ana"}, {"FERNQUILL_CONFIG_PATH", "rel/servers.toml"}, {"FERNQUILL_ENV_PATH", "rel/.env"}});
  paths = local_catalog_paths(set);
  EXPECT_EQ(paths.catalog, "rel/servers.toml");
  EXPECT_EQ(paths.env_file, "rel/.env");
}

TEST_F(LocalCatalogTest, NothingConfiguredGivesAnEmptyCatalog) {
  EXPECT_TRUE(load().empty());
  write_catalog("title = 'no servers here'\n");
  EXPECT_TRUE(load().empty());
}

TEST_F(LocalCatalogTest, ReadsServersFromTheFile) {
  write_catalog(R"(
[ssh_servers.Web]
host = "10.0.0.5"
username = "deploy"
ssh_key = "/keys/web"
port = 2222
allow_patterns = "^ls;; ^cat "
guard = "deny"
sandbox_writable_roots = ["/srv"]
unknown_key = 1
serverUid = "ignored: the center sets it"

[ssh_servers.db]
host = "db.internal"
)");
  const ServerCatalog catalog = load();
  ASSERT_EQ(catalog.size(), 2u);
  const ServerConfig& web = catalog.at("web");
  EXPECT_EQ(web.name, "web");
  EXPECT_EQ(web.user, "deploy");
  EXPECT_EQ(web.key_path, "/keys/web");
  EXPECT_EQ(web.port, 2222);
  EXPECT_EQ(web.allow_patterns, (std::vector<std::string>{"^ls", "^cat"}));
  EXPECT_EQ(web.policy.guard, "deny");
  EXPECT_EQ(web.policy.sandbox_writable_roots, (std::vector<std::string>{"/srv"}));
  EXPECT_FALSE(web.center.server_uid.has_value());
  EXPECT_EQ(web.source, "toml");
  EXPECT_EQ(catalog.at("db").port, 22);
}

TEST_F(LocalCatalogTest, NamesDifferingOnlyInCaseCollapseToOne) {
  write_catalog("[ssh_servers.Web]\nhost = \"a\"\n[ssh_servers.web]\nhost = \"b\"\n");
  const ServerCatalog catalog = load();
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_TRUE(catalog.contains("web"));
}

TEST_F(LocalCatalogTest, BadFilesAreRefusedWithoutTheirText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"[ssh_servers.web]\nhost = \"h\"\npassword = \"hunter2\"\nport = \"22\"\n",
       "invalid SSH TOML at Some(57..61); configuration text withheld"},
      {"[ssh_servers.web]\nhost = \"h\"\nport = 70000\n",
       "invalid SSH TOML at Some(36..41); configuration text withheld"},
      {"[ssh_servers.web]\nhost = [\"h\"]\n", "invalid SSH TOML at Some(25..30); configuration text withheld"},
      {"ssh_servers = \"hunter2\"\n", "invalid SSH TOML at Some(14..23); configuration text withheld"},
      {"[ssh_servers]\nweb = \"hunter2\"\n", "invalid SSH TOML at Some(20..29); configuration text withheld"},
  };
  for (const auto& c : cases) {
    write_catalog(c.text);
    EXPECT_EQ(load_error(), c.expected) << c.text;
  }

  write_catalog("[ssh_servers.web]\npassword = \"hunter2\"\nhost = = \n");
  const std::string syntax = load_error();
  EXPECT_TRUE(syntax.starts_with("invalid SSH TOML at Some(")) << syntax;
  EXPECT_TRUE(syntax.ends_with("; configuration text withheld")) << syntax;
  EXPECT_EQ(syntax.find("hunter2"), std::string::npos);
  EXPECT_EQ(syntax.find("host"), std::string::npos);
}

TEST_F(LocalCatalogTest, ServerWithoutHostFailsTheWholeLoad) {
  write_catalog("[ssh_servers.ok]\nhost = \"a\"\n[ssh_servers.BAD]\nhost = \"   \"\n");
  EXPECT_EQ(load_error(), "SSH server bad is missing host");
}

TEST_F(LocalCatalogTest, UnreadableFilesKeepTheirCause) {
  const auto catalog = dir / "catalog-dir";
  std::filesystem::create_directories(catalog);
  try {
    load({{"FERNQUILL_CONFIG_PATH", catalog.string()}});
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.message(), "reading SSH configuration " + catalog.string());
    EXPECT_GE(e.chain().size(), 2u);
  }
  const auto latin1 = dir.write("latin1.toml", "[ssh_servers.web]\nhost = \"h\xe9\"\n");
  EXPECT_EQ(load_error({{"FERNQUILL_CONFIG_PATH", latin1.string()}}), "reading SSH configuration " + latin1.string());

  const auto big = dir.write("big.toml", std::string(kCatalogFileLimit + 1, '#'));
  try {
    load({{"FERNQUILL_CONFIG_PATH", big.string()}});
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.full(), "reading SSH configuration " + big.string() + ": " + big.string() + " exceeds its " +
                            std::to_string(kCatalogFileLimit) + "-byte limit");
  }
}

TEST_F(LocalCatalogTest, EmptyConfigPathReadsNoFile) {
  write_catalog("[ssh_servers.web]\nhost = \"a\"\n");
  EXPECT_TRUE(load({{"FERNQUILL_CONFIG_PATH", ""}}).empty());
}

TEST_F(LocalCatalogTest, EnvironmentServersReplaceFileServersWhole) {
  write_catalog("[ssh_servers.web_1]\nhost = \"file-host\"\ndescription = \"from file\"\nuser = \"fileuser\"\n");
  const ServerCatalog catalog = load({
      {"FERNQUILL_SERVER_WEB_1_HOST", "env-host"},
      {"FERNQUILL_SERVER_WEB_1_USER", "envuser"},
      {"FERNQUILL_SERVER_WEB_1_PORT", "+2200"},
      {"FERNQUILL_SERVER_WEB_1_MODE", " Restricted "},
      {"FERNQUILL_SERVER_WEB_1_ALLOW_PATTERNS", "^ls ; ^df"},
      {"FERNQUILL_SERVER_WEB_1_SUDO_PASSWORD", "s3cret"},
      {"FERNQUILL_SERVER_BLANK_HOST", "   "},
      {"FERNQUILL_SERVER__HOST", "no-name"},
      {"UNRELATED_HOST", "x"},
  });
  ASSERT_EQ(catalog.size(), 1u);
  const ServerConfig& web = catalog.at("web_1");
  EXPECT_EQ(web.host, "env-host");
  EXPECT_EQ(web.user, "envuser");
  EXPECT_EQ(web.port, 2200);
  EXPECT_EQ(web.mode, "restricted");
  EXPECT_EQ(web.allow_patterns, (std::vector<std::string>{"^ls", "^df"}));
  EXPECT_EQ(web.sudo_password->reveal(), "s3cret");
  EXPECT_FALSE(web.description.has_value());
  EXPECT_EQ(web.source, "env");
}

TEST_F(LocalCatalogTest, UnparseablePortsBecome22) {
  for (const std::string port : {"2222 ", "-1", "70000", "", "0x16"}) {
    const ServerCatalog catalog = load({{"FERNQUILL_SERVER_A_HOST", "h"}, {"FERNQUILL_SERVER_A_PORT", port}});
    EXPECT_EQ(catalog.at("a").port, 22) << port;
  }
}

TEST_F(LocalCatalogTest, EnvironmentFileIsReadAfterTheProcessEnvironment) {
  const auto env_file = dir.write("servers.env",
                                  "FERNQUILL_SERVER_APP_HOST=file-host\n"
                                  "FERNQUILL_SERVER_APP_USER=first\n"
                                  "FERNQUILL_SERVER_APP_USER=second\n"
                                  "FERNQUILL_SERVER_DB_HOST=db\n"
                                  "FERNQUILL_SERVER_DB_DESCRIPTION=\"primary ${SITE}\"\n");
  const ServerCatalog catalog = load({
      {"FERNQUILL_ENV_PATH", env_file.string()},
      {"FERNQUILL_SERVER_APP_HOST", "process-host"},
      {"SITE", "eu"},
  });
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog.at("app").host, "process-host");
  EXPECT_EQ(catalog.at("app").user, "first");
  EXPECT_EQ(catalog.at("db").description, "primary eu");
}

TEST_F(LocalCatalogTest, EnvironmentFileErrorsWithholdContents) {
  const auto bad = dir.write("bad.env", "FERNQUILL_SERVER_X_PASSWORD hunter2\n");
  EXPECT_EQ(load_error({{"FERNQUILL_ENV_PATH", bad.string()}}), "invalid SSH environment file; contents withheld");
  EXPECT_TRUE(load({{"FERNQUILL_ENV_PATH", (dir / "missing.env").string()}}).empty());
  if (::geteuid() != 0) {
    const auto unreadable = dir.write("unreadable.env", "A=b\n", 0000);
    EXPECT_EQ(load_error({{"FERNQUILL_ENV_PATH", unreadable.string()}}), "reading SSH environment file");
  }
}

TEST_F(LocalCatalogTest, UnusableServersAreKeptWithAWarning) {
  write_catalog(
      "[ssh_servers.audit]\nhost = \"a\"\nmode = \"audit\"\n"
      "[ssh_servers.locked]\nhost = \"b\"\nmode = \"restricted\"\n");
  test::LogCapture capture;
  const ServerCatalog catalog = load();
  EXPECT_EQ(catalog.size(), 2u);
  EXPECT_TRUE(capture.contains(
      "fernquill::config::source: SSH server loaded with an unusable policy error=\"server audit has an invalid "
      "policy configuration: unknown mode audit; every operation on it is refused\""));
  EXPECT_TRUE(capture.contains(
      "restricted server has no allow_patterns; all command execution will be refused server=locked"));
}

}  // namespace
}  // namespace fernquill::config
