#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace fernquill::base {
namespace {

std::string parse_error(std::string_view text, JsonLimits limits = {}) {
  try {
    parse_json_strict(text, "test record", limits);
  } catch (const Error& e) {
    return e.message();
  }
  return "";
}

TEST(JsonStrictParseTest, RefusesWithoutQuotingTheInput) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"k":"secret","k":"other"}})", "duplicate field `k`"},
      {R"({"password":"hunter2",})", "invalid JSON at byte 23"},
      {"", "invalid JSON at byte 1"},
      {R"([[[[1]]]])", "JSON nesting exceeds 3 levels"},
  };
  for (const auto& c : cases) {
    const auto message = parse_error(c.text, JsonLimits{.max_bytes = 1024, .max_depth = 3});
    EXPECT_EQ(message, c.expected) << c.text;
    EXPECT_EQ(message.find("hunter2"), std::string::npos);
  }
}

TEST(JsonStrictParseTest, BoundsSizeBeforeParsing) {
  EXPECT_EQ(parse_error(std::string(11, ' '), JsonLimits{.max_bytes = 10}), "test record exceeds its size limit");
  EXPECT_EQ(parse_error("[1,2]", JsonLimits{.max_bytes = 5}), "");
}

TEST(JsonStrictParseTest, KeepsMemberOrderForOrderedJson) {
  const auto doc = parse_json_strict<nlohmann::ordered_json>(R"({"z":1,"a":[true,null],"m":{"q":"r"}})", "doc");
  EXPECT_EQ(doc.dump(), R"({"z":1,"a":[true,null],"m":{"q":"r"}})");
}

TEST(JsonStrictParseTest, LargeOrderedObjectsParseInLinearTime) {
  // 100000 members: a quadratic duplicate check or insertion takes minutes.
  std::string text = "{";
  for (int i = 0; i < 100000; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
  text += "}";
  const auto doc = parse_json_strict<nlohmann::ordered_json>(text, "doc", JsonLimits{.max_bytes = 1 << 24, .max_depth = 4});
  EXPECT_EQ(doc.size(), 100000u);
  EXPECT_EQ(doc.begin().key(), "k0");
  EXPECT_EQ(parse_error(R"({"a":{"b":1},"b":2,"a":3})"), "duplicate field `a`");
}

TEST(JsonObjectReaderTest, ReadsMembersWithRecordMessages) {
  const auto doc = parse_json_strict(R"({"name":"web","port":70000,"tags":["a",1],"flag":null,"extra":1})", "doc");
  JsonObjectReader reader(doc);
  EXPECT_EQ(reader.required<std::string>("name"), "web");
  EXPECT_FALSE(reader.optional<bool>("flag").has_value());
  EXPECT_EQ(reader.value_or<std::uint64_t>("absent", 300), 300u);

  auto message = [&](auto&& read) -> std::string {
    try {
      read();
    } catch (const Error& e) {
      return e.message();
    }
    return "";
  };
  EXPECT_EQ(message([&] { reader.required<std::string>("host"); }), "missing field `host`");
  EXPECT_EQ(message([&] { reader.required<std::uint16_t>("port"); }), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(message([&] { reader.required<std::vector<std::string>>("tags"); }),
            "invalid type: integer, expected a string");
  EXPECT_EQ(message([&] { reader.required<std::uint64_t>("name"); }), "invalid type: string, expected u64");
  EXPECT_EQ(message([&] { reader.finish_denying_unknown(); }),
            "unknown field `extra`, expected one of `absent`, `flag`, `host`, `name`, `port`, `tags`");
}

TEST(JsonObjectReaderTest, NegativeIntoUnsignedIsRefused) {
  const auto doc = parse_json_strict(R"({"n":-1})", "doc");
  JsonObjectReader reader(doc);
  EXPECT_THROW(reader.required<std::uint32_t>("n"), Error);
  EXPECT_EQ(reader.required<std::int64_t>("n"), -1);
}

}  // namespace
}  // namespace fernquill::base
