#include "companion/bridge/message_summary.h"

#include <string>

#include <gtest/gtest.h>

#include "base/error.h"

namespace fernquill::companion {
namespace {

using Json = nlohmann::json;

TEST(BridgeMessageSummary, ToolCallRequest) {
  const auto s = bridge_message_summary(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"ssh_execute","arguments":{"command":"ls","nested":{"action":"x"}}}})");
  ASSERT_TRUE(s.id);
  EXPECT_EQ(*s.id, Json(3));
  EXPECT_EQ(s.method_name(), "tools/call");
  ASSERT_TRUE(s.name);
  EXPECT_EQ(*s.name, Json("ssh_execute"));
  EXPECT_FALSE(s.action);
  EXPECT_FALSE(s.request_id);
  EXPECT_FALSE(s.has_error);
  EXPECT_TRUE(s.is_request());
}

TEST(BridgeMessageSummary, CancellationAndResponses) {
  const auto cancel =
      bridge_message_summary(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})");
  EXPECT_FALSE(cancel.id);
  ASSERT_TRUE(cancel.request_id);
  EXPECT_EQ(*cancel.request_id, Json("a"));
  EXPECT_FALSE(cancel.is_request());

  const auto error = bridge_message_summary(R"({"id":null,"error":null})");
  EXPECT_TRUE(error.has_error);
  ASSERT_TRUE(error.id);
  EXPECT_TRUE(error.id->is_null());
  EXPECT_TRUE(error.is_response());

  // Captured values may be containers; they are kept whole.
  const auto nested = bridge_message_summary(
      R"({"id":{"a":[1,{"b":2}]},"method":["x"],"params":{"arguments":{"action":{"k":[true]}}}})");
  EXPECT_EQ(*nested.id, Json::parse(R"({"a":[1,{"b":2}]})"));
  EXPECT_EQ(*nested.method, Json::parse(R"(["x"])"));
  EXPECT_EQ(*nested.action, Json::parse(R"({"k":[true]})"));
  EXPECT_FALSE(nested.is_request());
  EXPECT_EQ(nested.method_name(), "");
}

TEST(BridgeMessageSummary, ItemsOnlyFromTheirOwnPlace) {
  struct Case {
    const char* line;
    bool has_name;
    bool has_action;
  };
  const Case cases[] = {
      {R"({"params":[{"name":"x"}]})", false, false},
      {R"({"params":{"x":{"name":"x"}}})", false, false},
      {R"({"name":"x","action":"y"})", false, false},
      {R"({"params":{"name":"x","arguments":[{"action":"y"}]}})", true, false},
      {R"({"params":{"arguments":{"action":"y"}}})", false, true},
      {R"({"x":{"params":{"name":"x"}}})", false, false},
      // A later member replaces an earlier one, also when the later one is
      // not an object.
      {R"({"params":{"name":"x"},"params":5})", false, false},
      {R"({"params":{"arguments":{"action":"y"},"arguments":null}})", false, false},
  };
  for (const auto& c : cases) {
    const auto s = bridge_message_summary(c.line);
    EXPECT_EQ(s.name.has_value(), c.has_name) << c.line;
    EXPECT_EQ(s.action.has_value(), c.has_action) << c.line;
  }
  const auto twice = bridge_message_summary(R"({"id":1,"id":"2"})");
  EXPECT_EQ(*twice.id, Json("2"));
}

TEST(BridgeMessageSummary, NonObjectsAndSyntaxFailures) {
  for (const char* valid : {"[1,2]", "\"text\"", " 7 \t\r\n", "null"}) {
    const auto s = bridge_message_summary(valid);
    EXPECT_FALSE(s.id || s.method || s.has_error || s.name || s.action || s.request_id) << valid;
  }
  std::string deep_ok(127, '[');
  deep_ok += std::string(127, ']');
  EXPECT_NO_THROW(bridge_message_summary(deep_ok));
  std::string too_deep(128, '[');
  too_deep += std::string(128, ']');
  for (const std::string& invalid :
       {std::string("{\"id\":1} x"), std::string(""), std::string("   "), std::string("{\"id\":\"unterminated}"),
        std::string("{\"id\":1"), std::string("\"\xff\""), too_deep}) {
    EXPECT_THROW(bridge_message_summary(invalid), base::Error) << invalid;
  }
}

TEST(BridgeMessageSummary, RequestKeysTellNumbersAndStringsApart) {
  EXPECT_EQ(bridge_request_key(Json(7)), "7");
  EXPECT_EQ(bridge_request_key(Json("7")), "\"7\"");
  EXPECT_EQ(bridge_request_key(Json::parse("7.0")), "7.0");
  EXPECT_NE(bridge_request_key(Json::parse("7.0")), bridge_request_key(Json(7)));
}

}  // namespace
}  // namespace fernquill::companion
