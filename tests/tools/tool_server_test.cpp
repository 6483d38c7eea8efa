#include "tools/tool_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tool_server_harness.h"
#include "tools/tool_call_path.h"
#include "tools/tool_registry.h"

namespace fernquill::tools {
namespace {

using test::call;
using test::Json;
using test::LineClient;
using boost::asio::awaitable;

constexpr std::string_view kLocalRole = "SSH operations and localPath are relative to the computer running this MCP server.";

class RemoteAuthority final : public CenterAuthority {
 public:
  bool is_remote() const override { return true; }
};

class CenterItself final : public CenterAuthority {
 public:
  bool is_remote() const override { return false; }
};

class ToolServerTest : public test::ToolServerHarness {
 protected:
  std::shared_ptr<ToolServer> server(bool center = false) {
    ToolServerState state = tool_server_state_new(test::runtime_over(dir, catalog));
    state.center = center;
    return tool_server_new(std::move(state));
  }

  fernquill::test::TempDir dir;
  std::string catalog = "[ssh_servers.web1]\nhost = \"10.0.0.5\"\nuser = \"deploy\"\n";
};

TEST_F(ToolServerTest, InitializeAnswersTheServerInfoAndLocalInstructions) {
  Json answer;
  serve(server(), [&](LineClient& client) -> awaitable<void> { answer = co_await test::initialize(client); });
  const Json& result = answer["result"];
  EXPECT_EQ(result["serverInfo"], (Json{{"name", "fernquill"}, {"version", "7.0.1"}}));
  EXPECT_EQ(result["capabilities"], (Json{{"tools", Json{{"listChanged", true}}}}));
  EXPECT_EQ(result["protocolVersion"], "2025-11-25");
  const std::string instructions = result["instructions"].get<std::string>();
  EXPECT_TRUE(instructions.starts_with("Start remote work with ssh_list_servers and reuse returned server names;"));
  EXPECT_TRUE(instructions.ends_with(std::string("runtime verification. ") + std::string(kLocalRole)));
}

// The role text follows the center authority first, then the center flag.
TEST_F(ToolServerTest, InstructionsNameTheRole) {
  struct Case {
    const char* what;
    bool center;
    std::shared_ptr<CenterAuthority> authority;
    std::string_view ending;
  };
  const std::vector<Case> cases = {
      {"local", false, nullptr, kLocalRole},
      {"center", true, std::make_shared<CenterItself>(), "are not offered here."},
      {"companion", false, std::make_shared<RemoteAuthority>(), "forced pool actions affect shared clients."},
      {"companion with the center flag", true, std::make_shared<RemoteAuthority>(),
       "forced pool actions affect shared clients."},
      {"center without an authority", true, nullptr, "are not offered here."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToolServerState state;
    state.center = c.center;
    state.center_authority = c.authority;
    const std::string text = tool_server_instructions(state);
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
    EXPECT_EQ(text.find(" This is the "), c.ending == kLocalRole ? std::string::npos : text.find(" This is the "));
  }
}

TEST_F(ToolServerTest, ListsTheToolsSortedWithDescriptionsAndAnnotations) {
  Json first;
  Json second;
  serve(server(), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    first = co_await test::list_tools(client, 2);
    second = co_await test::list_tools(client, 3);
  });
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const Json& tools = first["result"]["tools"];
  EXPECT_FALSE(first["result"].contains("nextCursor"));
  ASSERT_EQ(tools.size(), 44u);
  EXPECT_EQ(tools.front()["name"], "ssh_access_manage");
  EXPECT_EQ(tools.back()["name"], "ssh_write");
  for (std::size_t i = 1; i < tools.size(); ++i) {
    EXPECT_LT(tools[i - 1]["name"].get<std::string>(), tools[i]["name"].get<std::string>());
  }
  for (const Json& tool : tools) {
    SCOPED_TRACE(tool["name"].get<std::string>());
    const std::string description = tool["description"].get<std::string>();
    const auto inputs = description.find("\nInputs: ");
    const auto result = description.find("\nResult: ");
    const auto example = description.find("\nExample: ");
    EXPECT_TRUE(inputs != std::string::npos && inputs < result && result < example);
    EXPECT_EQ(description.find("\n\nExample: "), std::string::npos);
    const Json& hints = tool["annotations"];
    EXPECT_EQ(hints.size(), 4u) << "every hint present, no title";
    for (const char* hint : {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
      EXPECT_TRUE(hints[hint].is_boolean()) << hint;
    }
    EXPECT_TRUE(tool["inputSchema"].is_object());
    EXPECT_FALSE(tool.contains("title"));
  }
  EXPECT_EQ(first["result"], second["result"]);
}

TEST_F(ToolServerTest, AnnotationsOfNotableTools) {
  struct Case {
    const char* name;
    bool read_only, destructive, idempotent, open_world;
  };
  const Case cases[] = {
      {"ssh_list_servers", true, false, true, false},   {"ssh_connection_status", false, true, false, true},
      {"ssh_tunnel_close", false, true, true, true},    {"ssh_session_start", false, false, false, false},
      {"ssh_group_manage", false, true, false, false},  {"ssh_route_plan", false, false, false, true},
  };
  const ToolRouter router = tool_list_describe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& hints = router.at(c.name).annotations;
    ASSERT_TRUE(hints.has_value());
    EXPECT_EQ(hints->read_only, c.read_only);
    EXPECT_EQ(hints->destructive, c.destructive);
    EXPECT_EQ(hints->idempotent, c.idempotent);
    EXPECT_EQ(hints->open_world, c.open_world);
  }
  // The bare router holds the 44 tools without descriptions.
  const ToolRouter bare = tool_router_build();
  EXPECT_EQ(bare.size(), 44u);
  for (const auto& [name, record] : bare) EXPECT_FALSE(record.description || record.annotations) << name;
}

TEST_F(ToolServerTest, CenterListsOnlyItsOfferedTools) {
  Json list;
  serve(server(true), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    list = co_await test::list_tools(client, 2);
  });
  const Json& tools = list["result"]["tools"];
  ASSERT_EQ(tools.size(), 27u);
  std::vector<std::string> names;
  for (const Json& tool : tools) names.push_back(tool["name"].get<std::string>());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* absent : {"ssh_upload", "ssh_sync", "ssh_tunnel_list", "ssh_node_manage"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
  }
  for (const char* present : {"ssh_execute", "ssh_read", "ssh_credential_manage", "ssh_list_servers"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), present), names.end()) << present;
  }
}

TEST_F(ToolServerTest, UnknownToolNamesAreProtocolErrors) {
  const std::vector<std::string> names = {"SSH_EXECUTE", "ssh_alias", "ssh_hooks", "ssh_command_alias",
                                          "ssh_list_servers ", ""};
  std::vector<Json> answers;
  serve(server(), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    int id = 10;
    for (const std::string& name : names) {
      const std::string_view view = name;
      answers.push_back(co_await call(client, id++, view));
    }
  });
  ASSERT_EQ(answers.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(answers[i]["error"]["code"], -32602);
    EXPECT_EQ(answers[i]["error"]["message"], "tool not found");
    EXPECT_FALSE(answers[i]["error"].contains("data"));
  }
}

TEST_F(ToolServerTest, ListServersReadsTheCatalog) {
  catalog =
      "[ssh_servers.web1]\nhost = \"10.0.0.5\"\nuser = \"deploy\"\nport = 2222\ndescription = \"front\"\n"
      "[ssh_servers.db1]\nhost = \"db.internal\"\nproxy_jump = \"web1\"\nkey_path = \"/keys/db\"\n";
  Json answer;
  Json without_arguments;
  serve(server(), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    answer = co_await call(client, 2, "ssh_list_servers", R"({"ignored":1})");
    without_arguments = co_await call(client, 3, "ssh_list_servers", "");
  });
  const Json& result = answer["result"];
  ASSERT_EQ(result["isError"], false) << answer.dump();
  const Json& listing = result["structuredContent"];
  EXPECT_EQ(listing["success"], true);
  EXPECT_EQ(listing["count"], 2);
  ASSERT_EQ(listing["servers"].size(), 2u);
  // The text is the same document, pretty-printed with sorted members.
  EXPECT_EQ(result["content"][0]["text"].get<std::string>(), listing.dump(2));
  const Json& db1 = listing["servers"][0];
  EXPECT_EQ(db1["name"], "db1");
  EXPECT_EQ(db1["authentication"], "key");
  EXPECT_EQ(db1["proxyJump"], "web1");
  EXPECT_EQ(db1["addressScope"], "web1");
  EXPECT_EQ(db1["user"], nullptr);
  const Json& web1 = listing["servers"][1];
  EXPECT_EQ(web1, (Json{{"name", "web1"},
                        {"host", "10.0.0.5"},
                        {"user", "deploy"},
                        {"port", 2222},
                        {"description", "front"},
                        {"platform", nullptr},
                        {"mode", "unrestricted"},
                        {"guard", "confirm"},
                        {"guard_lifecycle", "off"},
                        {"sandbox", "off"},
                        {"sandbox_writable_roots", Json::array()},
                        {"source", "toml"},
                        {"authentication", "agent_or_default"},
                        {"proxyJump", nullptr},
                        {"addressScope", "this-device"}}));
  EXPECT_EQ(without_arguments["result"]["structuredContent"], listing);
}

TEST_F(ToolServerTest, EmptyCatalogIsAnEmptyList) {
  catalog = "";
  Json answer;
  serve(server(), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    answer = co_await call(client, 2, "ssh_list_servers");
  });
  EXPECT_EQ(answer["result"]["structuredContent"],
            (Json{{"success", true}, {"count", 0}, {"servers", Json::array()}}));
}

TEST_F(ToolServerTest, ToolsWithoutABodyAnswerWithAToolError) {
  Json plain;
  Json command;
  fernquill::test::LogCapture logs;
  serve(server(), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    plain = co_await call(client, 2, "ssh_read", R"({"server":"web1","path":"/etc/hosts"})");
    command = co_await call(client, 3, "ssh_execute_group", R"({"group":"web","command":"id"})");
  });
  const Json& result = plain["result"];
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], "ssh_read failed: ssh_read is not available in this build");
  EXPECT_EQ(result["structuredContent"],
            (Json{{"error", "ssh_read is not available in this build"}, {"success", false}, {"tool", "ssh_read"}}));
  EXPECT_EQ(result["structuredContent"].begin().key(), "error");
  EXPECT_EQ(command["result"]["content"][0]["text"],
            "ssh_execute_group failed: ssh_execute_group is not available in this build");
  EXPECT_TRUE(logs.contains("MCP tool failed"));
}

TEST_F(ToolServerTest, CenterRefusesWhatItDoesNotOffer) {
  struct Case {
    const char* name;
    const char* arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ssh_upload", "{}",
       "the center does not offer ssh_upload: it works with files, addresses or nodes of the computer it runs on; "
       "call it through FernQuill installed on a device"},
      {"ssh_tunnel_list", "{}",
       "the center does not offer ssh_tunnel_list: it works with files, addresses or nodes of the computer it runs "
       "on; call it through FernQuill installed on a device"},
      {"ssh_server_manage", R"({"action":"Install_Helper","server":"web1"})",
       "install_helper runs on the device that connects to the server, not on the center"},
      {"ssh_server_manage", R"({"action":"add","config":{"Key_Path":"/k"}})",
       "the direct center entry point does not accept local private-key paths in key_path; use ssh_server_manage "
       "on an enrolled device with that device's local key_path"},
      {"ssh_server_manage", R"({"action":"add","proxyCommand":null})",
       "proxycommand cannot be set on a center-managed server; for bastion connections use proxy_jump"},
  };
  std::vector<Json> answers;
  serve(server(true), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    int id = 2;
    for (const auto& c : cases) {
      const std::string_view name = c.name;
      const std::string_view arguments = c.arguments;
      answers.push_back(co_await call(client, id++, name, arguments));
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].arguments);
    const Json& result = answers[i]["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["structuredContent"]["error"], cases[i].message);
    EXPECT_EQ(result["structuredContent"]["tool"], cases[i].name);
  }
}

TEST(CenterServerManageCheck, LetsOtherActionsPassWithoutHelperInstallation) {
  struct Case {
    const char* arguments;
    bool passes;
  };
  const Case cases[] = {
      {R"({"action":"list"})", true},
      {R"({"action":"install_helper "})", true},  // not 14 characters
      {R"({"action":"add","config":{"key_path":null,"host":"h"}})", true},
      {R"({"action":"add","installHelper":true})", true},
      {R"({"action":"INSTALL_HELPER"})", false},
      {R"({"action":"add","audit_log":null})", false},
      {R"({"action":"add","config":{"ssh_key":"/k"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    Json arguments = Json::parse(c.arguments);
    const auto refusal = center_server_manage_check(arguments);
    EXPECT_EQ(!refusal.has_value(), c.passes);
    if (c.passes) {
      EXPECT_EQ(arguments["installHelper"], false);
    }
  }
}

TEST_F(ToolServerTest, ProgressTokenBringsStartAndCompletionReports) {
  std::vector<Json> messages;
  Json plain;
  serve(server(), [&](LineClient& client) -> awaitable<void> {
    co_await test::initialize(client);
    co_await test::send_call(client, 2, "ssh_list_servers", "{}", R"({"_meta":{"progressToken":"p-7"}})");
    while (true) {
      Json message = co_await client.receive();
      const bool done = message.contains("id");
      messages.push_back(std::move(message));
      if (done) break;
    }
    // Without a token there are no notifications: the answer comes first.
    plain = co_await call(client, 3, "ssh_list_servers");
  });
  std::vector<std::string> reported;
  for (const Json& message : messages) {
    if (message.value("method", "") != "notifications/progress") continue;
    EXPECT_EQ(message["params"]["progressToken"], "p-7");
    reported.push_back(message["params"].value("message", ""));
  }
  // Reports that come faster than the delivery merge into the newest one, so
  // a quick call may show only its completion; never anything else.
  for (const auto& text : reported) {
    EXPECT_TRUE(text == "ssh_list_servers started" || text == "ssh_list_servers completed") << text;
  }
  if (reported.size() == 2) {
    EXPECT_EQ(reported.front(), "ssh_list_servers started");
  }
  EXPECT_EQ(messages.back()["result"]["isError"], false);
  EXPECT_EQ(plain["id"], 3);
}

TEST_F(ToolServerTest, ScopesOfDroppedServersLeaveTheRegistries) {
  ToolServerState state = tool_server_state_new(test::runtime_over(dir, catalog));
  auto kept = tool_server_new(state);
  { auto dropped = tool_server_new(state); }
  EXPECT_EQ(state.command_scopes->live().size(), 1u);
  auto third = tool_server_new(state);
  EXPECT_EQ(state.command_scopes->size(), 2u) << "the dead entry went at the insertion";
  EXPECT_EQ(state.session_scopes->size(), 2u);
  EXPECT_EQ(state.session_scopes->live().front(), kept->client_scope());
}

}  // namespace
}  // namespace fernquill::tools
