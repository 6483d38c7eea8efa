// The program as its callers see it: the command line, its texts and exit
// status, run as a child process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace fernquill {
namespace {

using test::ProcessOptions;
using test::ProcessResult;

ProcessResult fernquill_run(std::vector<std::string> args, std::vector<std::string> env = {}) {
  std::vector<std::string> argv{FERNQUILL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  std::vector<std::string> full = test::minimal_environment();
  full.insert(full.end(), env.begin(), env.end());
  options.env = std::move(full);
  options.timeout = std::chrono::seconds(30);
  return test::run_process(argv, options);
}

void expect_failure(const ProcessResult& result, const std::string& stderr_text) {
  EXPECT_EQ(result.exit_code, 1) << result.describe();
  EXPECT_EQ(result.out, "") << result.describe();
  EXPECT_EQ(result.err, stderr_text) << result.describe();
}

TEST(ProgramTest, VersionAndHelp) {
  for (const char* flag : {"--version", "-V"}) {
    const ProcessResult result = fernquill_run({flag});
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(result.out, "fernquill 7.0.1\n");
    EXPECT_EQ(result.err, "");
  }
  // An unparsable log filter changes nothing.
  const ProcessResult help = fernquill_run({"--help"}, {"SPDLOG_LEVEL=no such filter"});
  EXPECT_EQ(help.exit_code, 0) << help.describe();
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out,
            "fernquill [--transport stdio|http] [--bind 127.0.0.1:8000] [--path /mcp]\n"
            "fernquill --client-config <private-profile.json>\n"
            "fernquill setup --endpoint <https://center> [--clients auto|codex,snow,pi,claude-desktop,claude-code]\n"
            "fernquill center init|status|enroll-code|subjects|revoke|freeze|unfreeze (`fernquill center` lists "
            "their options)\n"
            "\n"
            "HTTP: FERNQUILL_HTTP_BEARER_TOKEN is required, loopback binds included. FERNQUILL_HTTP_ALLOWED_ORIGINS "
            "lists extra browser origins (https://app.example.com,...); FERNQUILL_HTTP_ALLOWED_HOSTS lists extra "
            "Host values accepted behind a proxy or on a non-loopback bind. Set FERNQUILL_CATALOG_EXPORT=true to "
            "enable authenticated companion synchronization.\n");
}

TEST(ProgramTest, OptionErrorsEndWithStatusOne) {
  const std::vector<std::tuple<std::vector<std::string>, std::vector<std::string>, std::string>> cases = {
      {{"--transport"}, {}, "Error: --transport requires stdio or http\n"},
      {{"--bind"}, {}, "Error: --bind requires an address\n"},
      {{"--path"}, {}, "Error: --path requires an HTTP path\n"},
      {{"--client-config"}, {}, "Error: --client-config requires a private profile path\n"},
      {{"--frobnicate"}, {}, "Error: unknown argument: --frobnicate\n"},
      {{"Setup"}, {}, "Error: unknown argument: Setup\n"},
      {{"--transport", "ws"}, {}, "Error: unsupported MCP transport: ws\n"},
      {{"--bind", "localhost:80"},
       {},
       "Error: invalid HTTP bind address: localhost:80\n\nCaused by:\n    invalid socket address syntax\n"},
      {{"--stdio"}, {"FERNQUILL_CATALOG_EXPORT=true"}, "Error: catalog export requires authenticated HTTP server mode\n"},
      {{"--transport", "http"},
       {},
       "Error: FERNQUILL_HTTP_BEARER_TOKEN is required for Streamable HTTP, loopback binds included: a loopback "
       "port is reachable by every local process and web page\n"},
      {{"--http", "--client-config", "/p.json"},
       {"FERNQUILL_HTTP_BEARER_TOKEN=t"},
       "Error: the local companion must use stdio\n"},
      {{"--http"},
       {"FERNQUILL_HTTP_BEARER_TOKEN=t\x7f"},
       "Error: FERNQUILL_HTTP_BEARER_TOKEN may hold only visible ASCII characters: a token with other characters "
       "can never be sent in an Authorization header\n"},
      {{"--http"},
       {"FERNQUILL_HTTP_BEARER_TOKEN=t", "FERNQUILL_HTTP_ALLOWED_HOSTS=ok.example,bad/path"},
       "Error: FERNQUILL_HTTP_ALLOWED_HOSTS entry is not a host or host:port: bad/path\n"},
      {{"--http"},
       {"FERNQUILL_HTTP_BEARER_TOKEN=t", "FERNQUILL_HTTP_ALLOWED_ORIGINS=app.example.com"},
       "Error: FERNQUILL_HTTP_ALLOWED_ORIGINS entry needs a scheme and host, such as https://app.example.com: "
       "app.example.com\n"},
  };
  for (const auto& [args, env, text] : cases) {
    SCOPED_TRACE(text);
    expect_failure(fernquill_run(args, env), text);
  }
}

TEST(ProgramTest, UpdateSubcommand) {
  test::TempDir home;
  const std::string home_env = "HOME=" + home.path().string();
  const ProcessResult protocol = fernquill_run({"update", "protocol", "--whatever"}, {home_env});
  EXPECT_EQ(protocol.exit_code, 0) << protocol.describe();
  EXPECT_EQ(protocol.out, "1\n");
  EXPECT_EQ(protocol.err, "");

  expect_failure(fernquill_run({"update", "status", "--source"}, {home_env}),
                 "Error: update option needs a value\n");
  expect_failure(fernquill_run({"update", "status", "--channel", "beta"}, {home_env}),
                 "Error: unknown update option: --channel\n");
  expect_failure(fernquill_run({"update", "status", "--source", "http://feed.example"}, {home_env}),
                 "Error: update feed requires HTTPS without embedded credentials, query or fragment\n");
  expect_failure(fernquill_run({"update", "upgrade"}, {home_env}),
                 "Error: use update protocol|status|enable|disable|request\n");
  // The updater itself is not part of this version.
  expect_failure(fernquill_run({"update"}, {home_env}),
                 "Error: the automatic updater is not built in this version of fernquill\n");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(ProgramTest, SubcommandsThatAreNotBuiltSaySo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"setup", "client setup and installation"}, {"install", "client setup and installation"},
      {"doctor", "the companion command group"},
      {"center", "the center"},                   {"unlock", "the center"},
  };
  for (const auto& [word, feature] : cases) {
    SCOPED_TRACE(word);
    expect_failure(fernquill_run({word}), "Error: " + feature + " is not built in this version of fernquill\n");
  }
  // The daemon mode takes exactly its profile.
  expect_failure(fernquill_run({"--companion-daemon"}),
                 "Error: --companion-daemon needs --client-config and a profile path\n");
}

TEST(ProgramTest, CenterRoleRefusals) {
  test::TempDir dir;
  const std::vector<std::string> env = {"FERNQUILL_HTTP_BEARER_TOKEN=t", "FERNQUILL_CATALOG_EXPORT=true",
                                        "FERNQUILL_CONFIG_PATH=" + (dir / "servers.toml").string()};
  expect_failure(fernquill_run({"--http", "--bind", "127.0.0.1:0"}, env),
                 "Error: the center has no initialized store; run fernquill center init first\n");
  dir.write("center.db", "");
  expect_failure(fernquill_run({"--http", "--bind", "127.0.0.1:0", "--path", "/v2/sync"}, env),
                 "Error: /v2/sync is one of the center's own entry points; choose another --path for the MCP "
                 "endpoint\n");
  std::vector<std::string> bad_hold = env;
  bad_hold.push_back("FERNQUILL_CENTER_LEASE_MINUTES=61");
  expect_failure(fernquill_run({"--http", "--bind", "127.0.0.1:0", "--path", "/v2/sync/"}, bad_hold),
                 "Error: FERNQUILL_CENTER_LEASE_MINUTES must be a whole number from 5 to 60\n");
}

TEST(ProgramTest, LocalServerStartFailures) {
  test::TempDir dir;
  const std::string catalog = "FERNQUILL_CONFIG_PATH=" + (dir / "servers.toml").string();
  const ProcessResult routes = fernquill_run({"--http", "--bind", "127.0.0.1:0"},
                                             {"FERNQUILL_HTTP_BEARER_TOKEN=t", catalog, "FERNQUILL_EXECUTION_ROUTES="});
  EXPECT_EQ(routes.exit_code, 1) << routes.describe();
  EXPECT_EQ(routes.err.substr(0, routes.err.find('\n')), "Error: invalid host-local execution routes");

  const ProcessResult bad_port =
      fernquill_run({"--http", "--bind", "127.0.0.1:0"},
                    {"FERNQUILL_HTTP_BEARER_TOKEN=t", catalog,
                     "FERNQUILL_EXECUTION_ROUTES=[servers.a]\nhost = \"10.0.0.1\"\nport = 0\n"});
  expect_failure(bad_port, "Error: execution route has an invalid host or port\n");
}

}  // namespace
}  // namespace fernquill
