#include "tools/input_schemas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/schema_fragments.h"
#include "tools/tool_descriptions.h"

namespace fernquill::tools {
namespace {

TEST(ToolInputSchema, UnknownNamesGetTheBareObjectSchema) {
  for (const std::string name : {"", "SSH_EXECUTE", "ssh_execute ", "ssh_search_files", "ssh_cluster_", "ls"}) {
    EXPECT_EQ(tool_input_schema(name).dump(),
              R"({"additionalProperties":true,"properties":{},"required":[],"type":"object"})")
        << '"' << name << '"';
  }
}

TEST(ToolInputSchema, ExamplesComeFromTheDescriptionTexts) {
  EXPECT_EQ(tool_input_schema("ssh_list_servers")["examples"], Json::parse("[{}]"));
  EXPECT_EQ(tool_input_schema("ssh_tail")["examples"],
            Json::parse(R"([{"server":"web-a","file":"/var/log/app.log","lines":50}])"));
}

TEST(ToolInputSchema, SerialisesMembersInByteOrder) {
  const std::string text = tool_input_schema("ssh_tail").dump();
  EXPECT_TRUE(text.starts_with(R"({"additionalProperties":true,"examples":[)")) << text;
  std::vector<std::string> names;
  const Json tail = tool_input_schema("ssh_tail");
  for (const auto& [name, value] : tail["properties"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"durationMs", "file", "follow", "grep", "lines", "maxBytes", "server",
                                             "until"}));
  EXPECT_NE(text.find(R"("server":"web-a"}],"properties":{"durationMs":)"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"(},"required":["server","file"],"type":"object"})")) << text;
}

TEST(ToolInputSchema, MonitorAndHealthCheckDifferOnlyInTheirExamples) {
  Json monitor = tool_input_schema("ssh_monitor");
  Json health = tool_input_schema("ssh_health_check");
  EXPECT_NE(monitor["examples"], health["examples"]);
  monitor.erase("examples");
  health.erase("examples");
  EXPECT_EQ(monitor, health);
}

TEST(ToolInputSchema, CallsReturnIndependentValues) {
  Json first = tool_input_schema("ssh_execute");
  const Json second = tool_input_schema("ssh_execute");
  first["properties"].erase("server");
  EXPECT_TRUE(second["properties"].contains("server"));
  EXPECT_TRUE(tool_input_schema("ssh_execute")["properties"].contains("server"));
}

TEST(ToolInputSchema, PropertiesWithoutFillTextKeepNoDescription) {
  const Json max_bytes = tool_input_schema("ssh_job")["properties"]["maxBytes"];
  EXPECT_EQ(max_bytes, Json::parse(R"({"type":"integer","minimum":0,"maximum":1048576,"default":65536})"));
  const Json traffic = tool_input_schema("ssh_traffic")["properties"];
  EXPECT_FALSE(traffic["action"].contains("description"));
  EXPECT_FALSE(traffic["period"].contains("description"));
}

TEST(SchemaGroups, EachGroupAnswersOnlyForItsOwnTools) {
  using Builder = std::optional<Json> (*)(std::string_view);
  const std::pair<const char*, Builder> groups[] = {
      {"network", &network_tool_schema}, {"catalog", &catalog_tool_schema}, {"execution", &execution_tool_schema},
      {"file", &file_tool_schema},       {"system", &system_tool_schema},
  };
  const std::vector<std::string> expected_execution = {
      "ssh_execute",      "ssh_execute_sudo", "ssh_job",           "ssh_interrupt",
      "ssh_session_start", "ssh_session_send", "ssh_session_list",  "ssh_session_close",
      "ssh_tunnel_create", "ssh_tunnel_list",  "ssh_tunnel_close",  "ssh_execute_group"};
  const std::vector<std::string> expected_file = {"ssh_upload", "ssh_upload_batch", "ssh_download", "ssh_sync",
                                                  "ssh_traffic", "ssh_copy", "ssh_read", "ssh_list_dir",
                                                  "ssh_search_file", "ssh_edit", "ssh_write", "ssh_deploy"};
  const std::vector<std::string> expected_network = {
      "ssh_route_inspect",  "ssh_route_plan",     "ssh_route_apply",     "ssh_node_manage",
      "ssh_cluster_manage", "ssh_cluster_policy", "ssh_cluster_inspect", "ssh_cluster_task"};
  const std::vector<std::string> expected_catalog = {
      "ssh_list_servers", "ssh_server_manage", "ssh_connection_status", "ssh_group_manage",
      "ssh_history",      "ssh_access_manage", "ssh_credential_manage"};
  const std::vector<std::string> expected_system = {"ssh_tail", "ssh_monitor", "ssh_health_check",
                                                    "ssh_service_status", "ssh_process_manager"};
  const auto answered_by = [&](Builder builder) {
    std::vector<std::string> names;
    for (std::string_view name : tool_names()) {
      if (builder(name)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(answered_by(&network_tool_schema), sorted(expected_network));
  EXPECT_EQ(answered_by(&catalog_tool_schema), sorted(expected_catalog));
  EXPECT_EQ(answered_by(&execution_tool_schema), sorted(expected_execution));
  EXPECT_EQ(answered_by(&file_tool_schema), sorted(expected_file));
  EXPECT_EQ(answered_by(&system_tool_schema), sorted(expected_system));

  for (const auto& [group, builder] : groups) {
    for (const std::string name : {"SSH_JOB", "ssh_job ", "ssh_read ", "SSH_READ", "ssh_search_files", "ssh_tai", "",
                                   "SSH_ROUTE_PLAN", "ssh_history ", "SSH_HISTORY", "ssh_cluster_"}) {
      EXPECT_FALSE(builder(name).has_value()) << group << " answered '" << name << "'";
    }
  }
}

TEST(SchemaFragments, BuildersEmitExactlyTheirMembers) {
  const std::string_view values[] = {"a", "b"};
  const std::pair<Json, const char*> cases[] = {
      {object_schema({}, {}), R"({"type":"object","properties":{},"required":[],"additionalProperties":true})"},
      {string_schema("d"), R"({"type":"string","description":"d"})"},
      {string_list_schema("d"), R"({"type":"array","items":{"type":"string"},"description":"d"})"},
      {boolean_schema(true, "d"), R"({"type":"boolean","default":true,"description":"d"})"},
      {enum_schema(values, "d"), R"({"type":"string","enum":["a","b"],"description":"d"})"},
      {bare_enum_schema(values), R"({"type":"string","enum":["a","b"]})"},
      {limit_schema(7, "d"), R"({"type":"integer","minimum":0,"maximum":7,"default":20,"description":"d"})"},
      {nullable_string_schema("d"), R"({"type":["string","null"],"description":"d"})"},
      {nullable_slug_schema("d"), R"({"type":["string","null"],"pattern":"^[a-z0-9-]{1,40}$","description":"d"})"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, Json::parse(expected)) << expected;

  const Json timeout = timeout_schema();
  EXPECT_EQ(timeout["minimum"], 0);
  EXPECT_EQ(timeout["maximum"], 300000);
  EXPECT_EQ(timeout["default"], 120000);
  const Json output = output_limit_schema();
  EXPECT_EQ(output["minimum"], 4096);
  EXPECT_EQ(output["maximum"], 1048576);
  EXPECT_EQ(output["default"], 65536);

  const Json with_props = object_schema({{"b", string_schema("x")}, {"a", string_schema("y")}}, {"b", "a"});
  EXPECT_EQ(with_props["required"], Json::parse(R"(["b","a"])"));
}

TEST(ToolInputSchema, FillsOnlyMissingDescriptionsOfListedProperties) {
  // Emitted without descriptions by their builders, filled by the dispatcher.
  const std::pair<const char*, const char*> filled[] = {
      {"ssh_route_plan", "operation"},     {"ssh_route_plan", "description"}, {"ssh_node_manage", "action"},
      {"ssh_node_manage", "protocol"},     {"ssh_node_manage", "startup"},    {"ssh_sync", "source"},
      {"ssh_sync", "targets"},             {"ssh_sync", "options"},           {"ssh_cluster_manage", "action"},
      {"ssh_cluster_manage", "spec"},      {"ssh_cluster_policy", "action"},  {"ssh_cluster_policy", "spec"},
      {"ssh_cluster_inspect", "section"},
  };
  for (const auto& [tool, property] : filled) {
    EXPECT_FALSE(network_tool_schema(tool).value_or(file_tool_schema(tool).value_or(Json::object()))["properties"]
                     [property]
                         .contains("description"))
        << tool << "." << property;
    EXPECT_TRUE(tool_input_schema(tool)["properties"][property]["description"].is_string()) << tool << "." << property;
  }
  EXPECT_EQ(tool_input_schema("ssh_cluster_manage")["properties"]["action"]["description"],
            tool_input_schema("ssh_cluster_policy")["properties"]["action"]["description"]);
  EXPECT_TRUE(tool_input_schema("ssh_sync")["properties"]["targets"]["description"].get<std::string>().starts_with(
      "Distribution destinations, 1–7 distinct endpoint objects."));

  // A description the builder gives is kept, and nothing is added.
  EXPECT_TRUE(tool_input_schema("ssh_sync")["properties"]["action"]["description"].get<std::string>().starts_with(
      "run distributes source contents to targets"));
  EXPECT_FALSE(tool_input_schema("ssh_node_manage")["properties"].contains("description"));
  EXPECT_EQ(tool_input_schema("ssh_node_manage")["properties"]["peer"]["description"],
            network_tool_schema("ssh_node_manage").value()["properties"]["peer"]["description"]);
}

TEST(ToolInputSchema, EnumerationsListTheirValuesInOrder) {
  struct Case {
    const char* tool;
    const char* pointer;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"ssh_server_manage", "/properties/action/enum",
       {"add", "update", "remove", "reload", "install_helper", "host_key"}},
      {"ssh_server_manage", "/properties/op/enum", {"list", "approve", "reject"}},
      {"ssh_server_manage", "/properties/mode/enum", {"unrestricted", "readonly", "restricted"}},
      {"ssh_server_manage", "/properties/config/properties/mode/enum", {"unrestricted", "readonly", "restricted"}},
      {"ssh_server_manage", "/properties/config/properties/platform/enum", {"linux", "windows"}},
      {"ssh_server_manage", "/properties/config/properties/guard/enum", {"off", "confirm", "deny"}},
      {"ssh_server_manage", "/properties/config/properties/guard_lifecycle/enum", {"off", "confirm", "deny"}},
      {"ssh_server_manage", "/properties/config/properties/sandbox/enum", {"off", "workspace", "process"}},
      {"ssh_execute", "/properties/sandbox/enum", {"off", "workspace", "process"}},
      {"ssh_job", "/properties/sandbox/enum", {"off", "workspace", "process"}},
      {"ssh_execute_group", "/properties/sandbox/enum", {"off", "workspace", "process"}},
      {"ssh_execute_group", "/properties/strategy/enum", {"parallel", "sequential", "rolling"}},
      {"ssh_group_manage", "/properties/strategy/enum", {"parallel", "sequential", "rolling"}},
      {"ssh_group_manage", "/properties/action/enum",
       {"list", "get", "set", "add", "update", "remove", "delete", "add-servers", "remove-servers"}},
      {"ssh_connection_status", "/properties/action/enum", {"status", "reconnect", "disconnect", "cleanup"}},
      {"ssh_credential_manage", "/properties/action/enum",
       {"plan", "apply", "verify", "policy", "breakGlass", "accounts", "rotate", "rotateCa", "settings"}},
      {"ssh_credential_manage", "/properties/targetTier/enum", {"static", "ca", "ca-only"}},
      {"ssh_credential_manage", "/properties/scope/enum", {"catalog", "group"}},
      {"ssh_credential_manage", "/properties/mode/enum", {"readonly", "restricted"}},
      {"ssh_credential_manage", "/properties/role/enum", {"target", "jump"}},
      {"ssh_credential_manage", "/properties/sudoDelivery/enum", {"none", "admin"}},
      {"ssh_access_manage", "/properties/action/enum",
       {"whoami", "list", "issue_code", "set_role", "set_scope", "freeze", "unfreeze", "revoke", "legacy_key",
        "bind_device", "unbind_device", "audit", "candidates", "maintenance_get", "maintenance_set"}},
      {"ssh_access_manage", "/properties/mode/enum", {"maintain", "revocations_only", "disabled"}},
      {"ssh_access_manage", "/properties/role/enum", {"admin", "ops", "read_only"}},
      {"ssh_access_manage", "/properties/reason/enum", {"administrator", "owner_revoked"}},
      {"ssh_access_manage", "/properties/target/properties/kind/enum", {"center", "cluster", "node"}},
      {"ssh_access_manage", "/properties/scope/properties/kind/enum", {"all", "listed"}},
      {"ssh_job", "/properties/action/enum", {"start", "status", "output", "list", "cancel"}},
      {"ssh_job", "/properties/stream/enum", {"stdout", "stderr"}},
      {"ssh_interrupt", "/properties/action/enum", {"list", "interrupt"}},
      {"ssh_tunnel_create", "/properties/type/enum", {"local", "remote", "dynamic"}},
      {"ssh_node_manage", "/properties/action/enum",
       {"install", "inspect", "configure", "maintain", "start", "stop", "pair", "upgrade", "startup", "revoke",
        "uninstall", "discover"}},
      {"ssh_node_manage", "/properties/startup/enum", {"auto", "login", "boot", "off", "status"}},
      {"ssh_node_manage", "/properties/protocol/enum", {"auto", "quic", "tcp"}},
      {"ssh_node_manage", "/properties/scope/enum", {"identity", "inbound"}},
      {"ssh_node_manage", "/properties/nodeMode/enum", {"auto", "managed", "legacy"}},
      {"ssh_route_plan", "/properties/operation/enum",
       {"create", "update", "adopt", "repair", "disable", "remove", "rollback", "set"}},
      {"ssh_cluster_manage", "/properties/action/enum", {"save", "delete"}},
      {"ssh_cluster_policy", "/properties/action/enum", {"save", "delete"}},
      {"ssh_cluster_inspect", "/properties/section/enum", {"clusters", "policies", "jobs", "events", "history"}},
      {"ssh_cluster_task", "/properties/action/enum", {"enqueue", "cancel", "resolve"}},
      {"ssh_cluster_task", "/properties/kind/enum", {"observe", "probe_routes"}},
      {"ssh_process_manager", "/properties/action/enum", {"list", "info", "kill"}},
      {"ssh_process_manager", "/properties/signal/enum", {"TERM", "KILL", "HUP", "INT", "QUIT"}},
      {"ssh_process_manager", "/properties/sortBy/enum", {"cpu", "memory"}},
      {"ssh_traffic", "/properties/action/enum", {"usage", "set", "clear", "samples", "adjust"}},
      {"ssh_traffic", "/properties/period/enum", {"daily", "weekly", "monthly"}},
      {"ssh_traffic", "/properties/adjustment/properties/action/enum", {"settle", "release", "delta"}},
      {"ssh_copy", "/properties/action/enum", {"plan", "execute", "status", "cancel"}},
      {"ssh_copy", "/properties/compression/enum", {"auto", "never", "zstd"}},
      {"ssh_sync", "/properties/action/enum", {"run", "create", "list", "inspect", "delete"}},
      {"ssh_sync", "/properties/options/properties/transport/enum", {"auto", "ssh", "p2p"}},
      {"ssh_sync", "/properties/options/properties/compression/enum", {"auto", "never", "zstd"}},
      {"ssh_sync", "/properties/options/properties/permissions/enum", {"preserve_target", "source"}},
  };
  for (const Case& c : cases) {
    const Json schema = tool_input_schema(c.tool);
    const Json::json_pointer pointer(c.pointer);
    ASSERT_TRUE(schema.contains(pointer)) << c.tool << c.pointer;
    EXPECT_EQ(schema[pointer].get<std::vector<std::string>>(), c.values) << c.tool << c.pointer;
  }
}

}  // namespace
}  // namespace fernquill::tools
