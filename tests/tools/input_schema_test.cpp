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
  EXPECT_EQ(answered_by(&execution_tool_schema), sorted(expected_execution));
  EXPECT_EQ(answered_by(&file_tool_schema), sorted(expected_file));
  EXPECT_EQ(answered_by(&system_tool_schema), sorted(expected_system));

  for (const auto& [group, builder] : groups) {
    for (const std::string name : {"SSH_JOB", "ssh_job ", "ssh_read ", "SSH_READ", "ssh_search_files", "ssh_tai", ""}) {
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

}  // namespace
}  // namespace fernquill::tools
