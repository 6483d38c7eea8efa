#include "ssh/host_key/host_text.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace fernquill::ssh {
namespace {

struct HostTextCase {
  std::string text;
  std::optional<std::string> accepted;
};

class HostTextRule : public ::testing::TestWithParam<HostTextCase> {};

TEST_P(HostTextRule, AcceptsNamesAndAddressesAndRefusesEverythingElse) {
  const auto& param = GetParam();
  const auto result = ssh_host_text_valid(param.text);
  if (param.accepted) {
    ASSERT_TRUE(result.has_value()) << param.text;
    EXPECT_EQ(*result, *param.accepted);
  } else {
    EXPECT_FALSE(result.has_value()) << param.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostTextRule,
    ::testing::Values(HostTextCase{"db-1", "db-1"}, HostTextCase{"10.0.0.5", "10.0.0.5"},
                      HostTextCase{"[2001:db8::1]", "2001:db8::1"}, HostTextCase{"2001:db8::1", "2001:db8::1"},
                      HostTextCase{"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
                      HostTextCase{"[::ffff:192.0.2.1]", "::ffff:192.0.2.1"},
                      HostTextCase{"caf\xC3\xA9.example", "caf\xC3\xA9.example"},
                      HostTextCase{"a_b%c/d=e", "a_b%c/d=e"}, HostTextCase{"", std::nullopt},
                      HostTextCase{"[]", std::nullopt}, HostTextCase{"[", std::nullopt},
                      HostTextCase{"[db1]", std::nullopt}, HostTextCase{"[2001:db8::1", std::nullopt},
                      HostTextCase{"db1:22", std::nullopt}, HostTextCase{"[2001:db8::1]:22", std::nullopt},
                      HostTextCase{"fe80::1%eth0", std::nullopt}, HostTextCase{"db 1", std::nullopt},
                      HostTextCase{"db\t1", std::nullopt}, HostTextCase{"db\xC2\xA0" "1", std::nullopt},
                      HostTextCase{"db\xE3\x80\x80" "1", std::nullopt}, HostTextCase{"db\xC2\x85", std::nullopt},
                      HostTextCase{"db\x7F", std::nullopt}, HostTextCase{std::string("db\0x", 4), std::nullopt},
                      HostTextCase{"web*", std::nullopt}, HostTextCase{"a,b", std::nullopt},
                      HostTextCase{"a\"b", std::nullopt}, HostTextCase{"a?b", std::nullopt},
                      HostTextCase{"a\\b", std::nullopt}, HostTextCase{"a]b", std::nullopt},
                      HostTextCase{"db\xFF", std::nullopt}, HostTextCase{"db\xC0\xAE", std::nullopt}));

TEST(HostTextRule, ResultViewsTheArgument) {
  const std::string text = "[2001:db8::1]";
  const auto result = ssh_host_text_valid(text);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->data(), text.data() + 1);
}

}  // namespace
}  // namespace fernquill::ssh
