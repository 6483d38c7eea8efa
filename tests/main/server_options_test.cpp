#include "main/server_options.h"

#include <gtest/gtest.h>

#include <variant>

#include "base/error.h"

namespace fernquill::main {
namespace {

using Vars = base::Environment::Vars;

constexpr std::string_view kTokenMissing =
    "FERNQUILL_HTTP_BEARER_TOKEN is required for Streamable HTTP, loopback binds included: a loopback port is "
    "reachable by every local process and web page";

ServerLaunch parse(std::vector<std::string> args, Vars vars = {}) {
  return parse_server_options(args, base::Environment(std::move(vars)));
}

std::string failure(std::vector<std::string> args, Vars vars = {}) {
  try {
    parse(std::move(args), std::move(vars));
  } catch (const base::Error& error) {
    return error.message();
  }
  return "<no failure>";
}

ServerOptions http(std::vector<std::string> args, Vars vars) {
  vars.emplace("FERNQUILL_HTTP_BEARER_TOKEN", "tok");
  auto launch = parse(std::move(args), std::move(vars));
  EXPECT_TRUE(std::holds_alternative<HttpLaunch>(launch));
  return std::get<HttpLaunch>(launch).options;
}

TEST(ServerOptionsTest, DefaultsGiveStdioWithoutProfile) {
  auto launch = parse({});
  ASSERT_TRUE(std::holds_alternative<StdioLaunch>(launch));
  EXPECT_FALSE(std::get<StdioLaunch>(launch).client_config);

  auto bridged = parse({"--client-config", "/p/a.json", "--client-config", "/p/b.json"});
  EXPECT_EQ(std::get<StdioLaunch>(bridged).client_config, "/p/b.json");
}

TEST(ServerOptionsTest, HttpDefaults) {
  const ServerOptions options = http({"--http"}, {});
  EXPECT_EQ(options.bind.address().to_string(), "127.0.0.1");
  EXPECT_EQ(options.bind.port(), 8000);
  EXPECT_EQ(options.path, "/mcp");
  EXPECT_TRUE(options.allowed_hosts.empty());
  EXPECT_TRUE(options.allowed_origins.empty());
  EXPECT_FALSE(options.catalog_export);
  EXPECT_EQ(options.token_digest, mcp::token_digest("tok"));
}

TEST(ServerOptionsTest, TransportSpellingsAndOverrides) {
  for (const char* spelling : {"http", "HTTP", "Streamable-Http", "streamable_http", "STREAMABLE_HTTP"}) {
    SCOPED_TRACE(spelling);
    http({"--transport", spelling}, {});
  }
  EXPECT_TRUE(std::holds_alternative<StdioLaunch>(parse({"--stdio"}, {{"FERNQUILL_TRANSPORT", "http"}})));
  EXPECT_TRUE(std::holds_alternative<StdioLaunch>(parse({"--http", "--stdio"})));
  EXPECT_EQ(failure({"--transport", "WebSocket"}), "unsupported MCP transport: websocket");
  EXPECT_EQ(failure({}, {{"FERNQUILL_TRANSPORT", ""}}), "unsupported MCP transport: ");
  EXPECT_EQ(failure({"--transport", "--http"}), "unsupported MCP transport: --http");
}

TEST(ServerOptionsTest, HelpAndVersionStopTheWalk) {
  EXPECT_TRUE(std::holds_alternative<HelpLaunch>(parse({"--help", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<HelpLaunch>(parse({"-h"}, {{"FERNQUILL_TRANSPORT", "carrier-pigeon"}})));
  EXPECT_TRUE(std::holds_alternative<VersionLaunch>(parse({"-V", "--transport"})));
  EXPECT_EQ(failure({"--bogus", "--help"}), "unknown argument: --bogus");
}

TEST(ServerOptionsTest, ArgumentFailures) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--transport"}, "--transport requires stdio or http"},
      {{"--bind"}, "--bind requires an address"},
      {{"--http-bind"}, "--bind requires an address"},
      {{"--path"}, "--path requires an HTTP path"},
      {{"--http-path"}, "--path requires an HTTP path"},
      {{"--client-config"}, "--client-config requires a private profile path"},
      {{""}, "unknown argument: "},
      {{"Update"}, "unknown argument: Update"},
      {{"--bind=127.0.0.1:1"}, "unknown argument: --bind=127.0.0.1:1"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(failure(args), message);
  }
}

TEST(ServerOptionsTest, BindAddressIsCheckedOnBothTransports) {
  for (const char* bind : {"localhost:8000", "127.0.0.1", "127.0.0.1:65536", "::1:80", "[::1]", "1.2.3:4"}) {
    SCOPED_TRACE(bind);
    try {
      parse({"--bind", bind});
      ADD_FAILURE() << "accepted";
    } catch (const base::Error& error) {
      EXPECT_EQ(error.message(), std::string("invalid HTTP bind address: ") + bind);
      ASSERT_EQ(error.chain().size(), 2u);
      EXPECT_EQ(error.chain()[1], "invalid socket address syntax");
    }
  }
  const ServerOptions v6 = http({"--http", "--bind", "[::1]:9000"}, {});
  EXPECT_TRUE(v6.bind.address().is_v6());
  EXPECT_EQ(v6.bind.port(), 9000);
}

TEST(ServerOptionsTest, HttpChecksInOrder) {
  EXPECT_EQ(failure({"--http"}), kTokenMissing);
  EXPECT_EQ(failure({"--http"}, {{"FERNQUILL_HTTP_BEARER_TOKEN", " \t "}}), kTokenMissing);
  // The token comes before the profile.
  EXPECT_EQ(failure({"--http", "--client-config", "/p.json"}), kTokenMissing);
  EXPECT_EQ(failure({"--http", "--client-config", "/p.json"}, {{"FERNQUILL_HTTP_BEARER_TOKEN", "t"}}),
            "the local companion must use stdio");
  // A token is digested exactly as given, spaces included.
  EXPECT_EQ(http({"--http"}, {{"FERNQUILL_HTTP_BEARER_TOKEN", " t "}}).token_digest, mcp::token_digest(" t "));
}

TEST(ServerOptionsTest, TokenThatCannotBePresentedIsRefused) {
  for (const char* token : {"caf\xc3\xa9", "line\nbreak", "nul\x01"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(failure({"--http"}, {{"FERNQUILL_HTTP_BEARER_TOKEN", token}}),
              "FERNQUILL_HTTP_BEARER_TOKEN may hold only visible ASCII characters: a token with other characters "
              "can never be sent in an Authorization header");
  }
}

TEST(ServerOptionsTest, CatalogExportFlag) {
  EXPECT_TRUE(http({"--http"}, {{"FERNQUILL_CATALOG_EXPORT", "true"}}).catalog_export);
  EXPECT_TRUE(http({"--http"}, {{"FERNQUILL_CATALOG_EXPORT", "1"}}).catalog_export);
  EXPECT_FALSE(http({"--http"}, {{"FERNQUILL_CATALOG_EXPORT", "TRUE"}}).catalog_export);
  EXPECT_FALSE(http({"--http"}, {{"FERNQUILL_CATALOG_EXPORT", "yes"}}).catalog_export);
  EXPECT_EQ(failure({"--stdio", "--client-config", "/p.json"}, {{"FERNQUILL_CATALOG_EXPORT", "1"}}),
            "catalog export requires authenticated HTTP server mode");
}

TEST(ServerOptionsTest, PathGainsLeadingSlash) {
  EXPECT_EQ(http({"--http", "--path", "mcp"}, {}).path, "/mcp");
  EXPECT_EQ(http({"--http", "--path", ""}, {}).path, "/");
  EXPECT_EQ(http({"--http", "--http-path", "/x/"}, {}).path, "/x/");
  // Not examined on the standard-input road.
  EXPECT_TRUE(std::holds_alternative<StdioLaunch>(parse({"--path", ""})));
}

TEST(ServerOptionsTest, AllowedLists) {
  const ServerOptions options =
      http({"--http"}, {{"FERNQUILL_HTTP_ALLOWED_HOSTS", " a.example , ,b.example:8443,[::1]:9, "},
                        {"FERNQUILL_HTTP_ALLOWED_ORIGINS", "null,NULL, https://app.example.com/x?y"}});
  EXPECT_EQ(options.allowed_hosts, (std::vector<std::string>{"a.example", "b.example:8443", "[::1]:9"}));
  EXPECT_EQ(options.allowed_origins, (std::vector<std::string>{"null", "NULL", "https://app.example.com/x?y"}));

  for (const char* bad : {"a:1:2", "host/path", "[::1", "has space", "user@", "50%"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure({"--http"}, {{"FERNQUILL_HTTP_BEARER_TOKEN", "t"}, {"FERNQUILL_HTTP_ALLOWED_HOSTS", bad}}),
              std::string("FERNQUILL_HTTP_ALLOWED_HOSTS entry is not a host or host:port: ") + bad);
  }
  for (const char* bad : {"app.example.com", "localhost:3000", "*", "/relative", "https://", "https://:80"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure({"--http"}, {{"FERNQUILL_HTTP_BEARER_TOKEN", "t"}, {"FERNQUILL_HTTP_ALLOWED_ORIGINS", bad}}),
              std::string("FERNQUILL_HTTP_ALLOWED_ORIGINS entry needs a scheme and host, such as "
                          "https://app.example.com: ") +
                  bad);
  }
}

}  // namespace
}  // namespace fernquill::main
