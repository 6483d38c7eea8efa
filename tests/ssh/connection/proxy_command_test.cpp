#include "ssh/connection/proxy_command.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace fernquill::ssh {
namespace {

std::string expand(std::string_view command, std::string_view host, std::optional<std::string> user = {}) {
  try {
    return proxy_command_expand(command, host, 2222, user);
  } catch (const base::Error& e) {
    return "error: " + e.message();
  }
}

TEST(ProxyCommandTest, ExpandsTokensOnceLeftToRight) {
  EXPECT_EQ(expand("nc %h %p", "db1"), "nc db1 2222");
  EXPECT_EQ(expand("%%h %x 100%", "db1"), "%h %x 100%");
  EXPECT_EQ(expand("relay %H -l %u", "db1", "ops"), "relay db1 -l ops");
  EXPECT_EQ(expand("relay -l '%u'", "db1"), "relay -l ''");
  EXPECT_EQ(expand("%h", "caf\u00e9.example"), "caf\u00e9.example");
}

TEST(ProxyCommandTest, RefusesValuesThatCouldChangeTheCommand) {
  const std::string host_refusal = "error: the SSH host name contains shell syntax and cannot be passed to proxy_command";
  const std::string user_refusal = "error: the SSH user name contains shell syntax and cannot be passed to proxy_command";
  for (const std::string host : {"a;b", "-oProxy", "a b", "a\u00a0b", "$(id)", "a|b", "a\nb", "`id`", "a\\b"}) {
    EXPECT_EQ(expand("nc %h %p", host), host_refusal) << host;
  }
  EXPECT_EQ(expand("nc %u", "db1", "-evil"), user_refusal);
  // A command that does not use the host never checks it.
  EXPECT_EQ(expand("nc fixed %p", "a;b"), "nc fixed 2222");
  EXPECT_EQ(expand("nc %h", "db[1]*?"), "nc db[1]*?");
}

}  // namespace
}  // namespace fernquill::ssh
