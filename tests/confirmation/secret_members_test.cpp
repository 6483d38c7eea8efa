#include "confirmation/secret_members.h"

#include <gtest/gtest.h>

namespace fernquill::confirmation {
namespace {

TEST(SecretMembers, OnlyKeyRecordsLoseTheirSecret) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"record", R"({"stun_key":{"id":"k1","secret":"s"}})", R"({"stun_key":{"id":"k1"}})"},
      {"list", R"({"stun_keys":[{"id":"a","secret":"s"},{"secret":"t"}]})", R"({"stun_keys":[{"id":"a"},{}]})"},
      {"top level and other names", R"({"secret":"x","other":{"secret":"y"}})",
       R"({"secret":"x","other":{"secret":"y"}})"},
      {"nested deep", R"({"a":[{"b":{"stun_key":{"secret":"s","n":1}}}]})", R"({"a":[{"b":{"stun_key":{"n":1}}}]})"},
      {"list holding an object", R"({"stun_keys":{"secret":"s"}})", R"({"stun_keys":{"secret":"s"}})"},
      {"record holding an array", R"({"stun_key":[{"secret":"s"}]})", R"({"stun_key":[{"secret":"s"}]})"},
      {"object inside a record", R"({"stun_key":{"inner":{"secret":"s"}}})", R"({"stun_key":{"inner":{"secret":"s"}}})"},
      {"names compare exactly", R"({"STUN_KEY":{"secret":"s"},"stun_key":{"Secret":"s"}})",
       R"({"STUN_KEY":{"secret":"s"},"stun_key":{"Secret":"s"}})"},
      {"record inside a record", R"({"stun_key":{"stun_key":{"secret":"s"},"secret":"t"}})",
       R"({"stun_key":{"stun_key":{}}})"},
  };
  for (const auto& c : cases) {
    auto value = nlohmann::json::parse(c.before);
    json_strip_secret_members(value);
    EXPECT_EQ(value, nlohmann::json::parse(c.after)) << c.name;
  }
}

TEST(SecretMembers, KeepsMemberOrder) {
  auto value = nlohmann::ordered_json::parse(R"({"z":1,"stun_key":{"y":2,"secret":"s","a":3},"b":4})");
  json_strip_secret_members(value);
  EXPECT_EQ(value.dump(), R"({"z":1,"stun_key":{"y":2,"a":3},"b":4})");
}

}  // namespace
}  // namespace fernquill::confirmation
