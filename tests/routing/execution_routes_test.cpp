#include "routing/execution_routes.h"

#include <string>

#include <gtest/gtest.h>

#include "error_of.h"

namespace fernquill::routing {
namespace {

using testing::error_value_of;

base::Environment with_routes(std::string text) {
  return base::Environment(base::Environment::Vars{{"FERNQUILL_EXECUTION_ROUTES", std::move(text)}});
}

TEST(ExecutionRoutes, UnsetGivesNoRoutes) {
  EXPECT_TRUE(parse_execution_routes(base::Environment(base::Environment::Vars{{"HOME", "/home/u"}})).empty());
}

TEST(ExecutionRoutes, ReadsTablesAndInlineTables) {
  EXPECT_TRUE(parse_execution_routes(with_routes("[servers]\n")).empty());
  const auto routes = parse_execution_routes(with_routes(
      "[servers.db1]\nhost = \"10.0.0.7\"\nport = 2222\n\n"
      "[servers]\nweb = { host = \"web.internal\", port = 22 }\n"));
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes.at("db1"), (ExecutionRoute{"10.0.0.7", 2222}));
  EXPECT_EQ(routes.at("web"), (ExecutionRoute{"web.internal", 22}));
  EXPECT_EQ(parse_execution_routes(with_routes("servers = { a = { host = \"h\", port = 65535 } }")).at("a").port,
            65535);
}

TEST(ExecutionRoutes, RefusesTextThatIsNotTheRouteDocument) {
  const std::string cases[] = {
      "",  // no `servers`
      "servers = 1",
      "[servers.a]\nhost = \"h\"\nport = 70000",
      "[servers.a]\nhost = \"h\"\nport = -1",
      "[servers.a]\nhost = \"h\"\nport = \"22\"",
      "[servers.a]\nhost = \"h\"\nport = 22\nuser = \"secret-user\"",
      "[servers.a]\nhost = \"h\"",
      "[servers.a]\nport = 22",
      "[servers.a]\nhost = \"h\"\nhost = \"i\"\nport = 22",
      "[servers]\na = 5",
      "[servers.a]\nhost = \"h\"\nport = 22\n[other]\n",
      "servers = [ \"secret-value\" ]",
      "this is not toml secret-value",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto error = error_value_of([&] { parse_execution_routes(with_routes(text)); });
    EXPECT_EQ(error.message(), "invalid host-local execution routes");
    ASSERT_EQ(error.chain().size(), 2u);
    // The cause never quotes the configuration.
    EXPECT_EQ(error.full().find("secret"), std::string::npos) << error.full();
  }
}

TEST(ExecutionRoutes, RefusesUnusableHostOrPort) {
  const std::string cases[] = {
      "[servers.a]\nhost = \"h\"\nport = 0",
      "[servers.a]\nhost = \"\"\nport = 22",
      "[servers.a]\nhost = \"two words\"\nport = 22",
      "[servers.a]\nhost = \"two\\twords\"\nport = 22",
      "[servers.a]\nhost = \"nb\\u00A0space\"\nport = 22",
      "[servers.a]\nhost = \"ok\"\nport = 22\n[servers.b]\nhost = \"x\"\nport = 0",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto error = error_value_of([&] { parse_execution_routes(with_routes(text)); });
    EXPECT_EQ(error.full(), "execution route has an invalid host or port");
  }
}

TEST(ExecutionRoutes, RefusesAValueThatIsNotUnicode) {
  const auto error = error_value_of([&] { parse_execution_routes(with_routes("[servers.a]\nhost = \"\xff\"")); });
  EXPECT_NE(error.message().find("not valid unicode"), std::string::npos);
}

}  // namespace
}  // namespace fernquill::routing
