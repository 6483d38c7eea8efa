#include "tools/tool_descriptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace fernquill::tools {
namespace {

TEST(ToolDescriptions, FortyFourDistinctToolNames) {
  const auto names = tool_names();
  ASSERT_EQ(names.size(), 44u);
  std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  for (std::string_view name : names) {
    EXPECT_TRUE(name.starts_with("ssh_")) << name;
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 21u) << name;
  }
  EXPECT_EQ(names.front(), "ssh_list_servers");
  EXPECT_EQ(names.back(), "ssh_credential_manage");
}

TEST(ToolDescriptions, EveryToolHasFourTextsAndAnObjectExample) {
  for (std::string_view name : tool_names()) {
    const auto guidance = tool_guidance(name);
    ASSERT_TRUE(guidance.has_value()) << name;
    EXPECT_FALSE(guidance->summary.empty()) << name;
    EXPECT_FALSE(guidance->inputs.empty()) << name;
    EXPECT_FALSE(guidance->result.empty()) << name;
    const auto example = nlohmann::json::parse(guidance->example, nullptr, false);
    ASSERT_FALSE(example.is_discarded()) << name;
    EXPECT_TRUE(example.is_object()) << name;
    // Compact: re-serialising the parsed example gives the text back when it
    // has no white space between tokens (member order aside, checked by length).
    EXPECT_EQ(example.dump().size(), guidance->example.size()) << name;
  }
}

TEST(ToolDescriptions, OnlyExactNamesMatch) {
  const std::vector<std::string> misses = {
      "",           "ssh_",          "SSH_EXECUTE",      "ssh_Execute",  "ssh_execute ",
      " ssh_execute", "ssh_execut",  "ssh_execute\n",    "execute",      "ssh_search_files",
      std::string("ssh_execute\0", 12), "ssh_list_server", "ssh_cluster_",
  };
  for (const std::string& name : misses) {
    EXPECT_FALSE(tool_guidance(name).has_value()) << '"' << name << '"';
  }
  EXPECT_TRUE(tool_guidance("ssh_execute").has_value());
}

TEST(ToolDescriptions, ListingToolsTakeEmptyExamples) {
  for (std::string_view name : {"ssh_list_servers", "ssh_session_list", "ssh_tunnel_list"}) {
    EXPECT_EQ(tool_guidance(name)->example, "{}") << name;
  }
}

TEST(ToolDescriptions, ProductWordAppearsInExactlyTheNineExpectedTexts) {
  std::set<std::string> found;
  for (std::string_view name : tool_names()) {
    const auto g = *tool_guidance(name);
    const std::pair<const char*, std::string_view> texts[] = {
        {"summary", g.summary}, {"inputs", g.inputs}, {"result", g.result}, {"example", g.example}};
    for (const auto& [field, text] : texts) {
      if (text.find("FernQuill") != std::string_view::npos) found.insert(std::string(name) + "." + field);
    }
  }
  const std::set<std::string> expected = {
      "ssh_list_servers.summary",     "ssh_node_manage.summary",      "ssh_interrupt.summary",
      "ssh_access_manage.summary",    "ssh_credential_manage.summary", "ssh_interrupt.inputs",
      "ssh_credential_manage.inputs", "ssh_access_manage.result",     "ssh_credential_manage.result",
  };
  EXPECT_EQ(found, expected);
}

TEST(ToolDescriptions, ComposedDescriptionJoinsTheFourTexts) {
  const ToolGuidance g{"Does a thing.", "Give x.", "Read y.", R"({"x":1})"};
  EXPECT_EQ(compose_tool_description(g), "Does a thing.\nInputs: Give x.\nResult: Read y.\n\nExample: {\"x\":1}");

  const auto list = *tool_guidance("ssh_list_servers");
  const std::string text = compose_tool_description(list);
  EXPECT_TRUE(text.starts_with("Find the authoritative FernQuill server names before any remote operation."));
  EXPECT_TRUE(text.ends_with("\n\nExample: {}"));
}

}  // namespace
}  // namespace fernquill::tools
