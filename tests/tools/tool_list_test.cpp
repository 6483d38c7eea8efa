#include "tools/tool_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "tools/tool_descriptions.h"

namespace fernquill::tools {
namespace {

// The golden file holds the whole tool list metadata as the server publishes
// it. After an intended change, rewrite it with
//   FERNQUILL_UPDATE_GOLDEN=1 build/<dir>/tests/tools_schema_test --gtest_filter='ToolList.*'
// and review the diff before committing it.
const char* const kGoldenPath = FERNQUILL_TOOLS_GOLDEN;

std::string serialise(const Json& list) { return list.dump(2, ' ', /*ensure_ascii=*/false) + "\n"; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ToolList, MatchesTheGoldenFile) {
  const std::string actual = serialise(tool_list_metadata());
  if (base::Environment::process().get("FERNQUILL_UPDATE_GOLDEN") == "1") {
    std::ofstream out(kGoldenPath, std::ios::binary | std::ios::trunc);
    out << actual;
    ASSERT_TRUE(out.good()) << "cannot write " << kGoldenPath;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  ASSERT_TRUE(std::filesystem::exists(kGoldenPath)) << kGoldenPath;
  const std::string expected = read_text(kGoldenPath);
  if (actual == expected) return;
  // Point at the first differing line rather than dumping 100 KiB of JSON.
  std::istringstream a(actual);
  std::istringstream e(expected);
  std::string line_a;
  std::string line_e;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_e = static_cast<bool>(std::getline(e, line_e));
    if (!more_a && !more_e) break;
    if (!more_a || !more_e || line_a != line_e) {
      FAIL() << "tool list differs from " << kGoldenPath << " at line " << line << "\n  expected: " << line_e
             << "\n  actual:   " << line_a;
    }
  }
}

TEST(ToolList, NamesDescriptionsAndSchemasLineUp) {
  const Json list = tool_list_metadata();
  ASSERT_EQ(list.size(), 44u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& tool = list[i];
    const std::string name = tool["name"];
    EXPECT_EQ(name, tool_names()[i]);
    EXPECT_TRUE(name.starts_with("ssh_")) << name;
    names.insert(name);

    const std::string description = tool["description"];
    const auto g = *tool_guidance(name);
    for (std::string_view text : {g.summary, g.inputs, g.result, g.example}) {
      EXPECT_EQ(text.find('\n'), std::string_view::npos) << name << ": a text spans lines";
    }
    EXPECT_EQ(description, std::string(g.summary) + "\nInputs: " + std::string(g.inputs) + "\nResult: " +
                               std::string(g.result) + "\n\nExample: " + std::string(g.example))
        << name;
  }
  EXPECT_EQ(names.size(), 44u);
}

// Walks every nested schema and reports objects that are not closed, and
// required names that the object does not describe.
void check_nested_objects(const std::string& tool, const Json& schema, const std::string& pointer,
                          const std::set<std::string>& open_objects, std::vector<std::string>& problems) {
  if (schema.is_array()) {
    for (std::size_t i = 0; i < schema.size(); ++i) {
      check_nested_objects(tool, schema[i], pointer + "/" + std::to_string(i), open_objects, problems);
    }
    return;
  }
  if (!schema.is_object()) return;
  const bool typed_object =
      schema.contains("type") && (schema["type"] == "object" ||
                                  (schema["type"].is_array() && std::find(schema["type"].begin(), schema["type"].end(),
                                                                          "object") != schema["type"].end()));
  if (typed_object && schema.contains("properties") && !pointer.empty()) {
    const bool closed = schema.value("additionalProperties", true) == false;
    const bool expected_open = open_objects.contains(tool + pointer);
    if (closed == expected_open) {
      problems.push_back(tool + pointer + (closed ? " is closed" : " is open"));
    }
  }
  if (typed_object && schema.contains("required")) {
    for (const Json& name : schema["required"]) {
      if (!schema.contains("properties") || !schema["properties"].contains(name.get<std::string>())) {
        problems.push_back(tool + pointer + " requires undescribed " + name.get<std::string>());
      }
    }
  }
  for (const auto& [key, value] : schema.items()) {
    if (key == "examples" || key == "enum" || key == "required" || key == "default" || key == "const") continue;
    check_nested_objects(tool, value, pointer + "/" + key, open_objects, problems);
  }
}

TEST(ToolList, EverySchemaHasTheSpecifiedShape) {
  const std::set<std::string> closed_tools = {"ssh_copy", "ssh_sync", "ssh_traffic"};
  const std::set<std::string> without_required = {"ssh_sync", "ssh_traffic"};
  // Nested objects with properties that deliberately accept other members.
  const std::set<std::string> open_objects = {
      "ssh_traffic/properties/adjustment",
      "ssh_traffic/properties/adjustment/properties/actual/items",
      "ssh_access_manage/properties/scope",
  };
  std::vector<std::string> problems;
  for (const Json& tool : tool_list_metadata()) {
    const std::string name = tool["name"];
    const Json& schema = tool["inputSchema"];
    SCOPED_TRACE(name);
    EXPECT_EQ(schema["type"], "object");
    ASSERT_TRUE(schema["properties"].is_object());
    EXPECT_EQ(schema["additionalProperties"], !closed_tools.contains(name));
    if (without_required.contains(name)) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      ASSERT_TRUE(schema["required"].is_array());
      for (const Json& required : schema["required"]) {
        EXPECT_TRUE(schema["properties"].contains(required.get<std::string>())) << required;
      }
    }
    ASSERT_TRUE(schema["examples"].is_array());
    ASSERT_EQ(schema["examples"].size(), 1u);
    EXPECT_EQ(schema["examples"][0], Json::parse(tool_guidance(name)->example));
    for (const auto& [argument, value] : schema["examples"][0].items()) {
      EXPECT_TRUE(schema["properties"].contains(argument)) << "example argument " << argument;
    }
    for (const auto& [property, value] : schema["properties"].items()) {
      EXPECT_TRUE(value.is_object()) << property;
    }
    check_nested_objects(name, schema, "", open_objects, problems);
  }
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace fernquill::tools
