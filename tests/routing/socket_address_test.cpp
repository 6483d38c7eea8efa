#include "routing/socket_address.h"

#include <string>

#include <gtest/gtest.h>

#include "error_of.h"

namespace fernquill::routing {
namespace {

using testing::error_of;

TEST(SocketAddress, ReadsNumericEndpointsAndWritesCanonicalText) {
  struct Case {
    std::string input;
    std::string canonical;
  };
  const Case cases[] = {
      {"127.0.0.1:22", "127.0.0.1:22"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:22", "[::1]:22"},
      {"[::]:22", "[::]:22"},
      {"[2001:DB8:0:0:0:0:0:1]:443", "[2001:db8::1]:443"},
      {"[2001:db8:0:1:0:0:0:1]:1", "[2001:db8:0:1::1]:1"},  // longest zero run compressed
      {"[2001:db8:0:0:1:0:0:1]:1", "[2001:db8::1:0:0:1]:1"},  // first of equal runs
      {"[2001:db8:0:1:1:1:1:1]:1", "[2001:db8:0:1:1:1:1:1]:1"},  // a single zero group stays
      {"[::ffff:10.0.0.1]:22", "[::ffff:10.0.0.1]:22"},
      {"[fe80::1%3]:22", "[fe80::1%3]:22"},
      {"[fe80::1%0]:22", "[fe80::1]:22"},  // zone 0 is not written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(socket_address_text(parse_socket_address(c.input)), c.canonical);
  }
}

TEST(SocketAddress, RefusesHostNamesAndMalformedText) {
  const std::string bad[] = {
      "localhost:22", "127.0.0.1",   "127.0.0.1:",  "127.0.0.1:65536", "1.2.3:22",    "1.2.3.4.5:22",
      "01.2.3.4:22",  "256.0.0.1:22", "::1:22",     "[::1]22",         "[::1]",       "[::1%x]:22",
      "[gg::1]:22",   "",             " 1.2.3.4:22", "1.2.3.4:2 2",    "[1.2.3.4]:22", "1.2.3.4:-1",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of([&] { parse_socket_address(text); }), "invalid socket address syntax");
  }
}

TEST(SocketAddress, ClassifiesUnspecifiedAndMulticast) {
  EXPECT_TRUE(is_unspecified(parse_socket_address("0.0.0.0:1")));
  EXPECT_TRUE(is_unspecified(parse_socket_address("[::]:1")));
  EXPECT_FALSE(is_unspecified(parse_socket_address("[::1]:1")));
  EXPECT_TRUE(is_multicast(parse_socket_address("224.0.0.1:1")));
  EXPECT_TRUE(is_multicast(parse_socket_address("239.255.255.255:1")));
  EXPECT_FALSE(is_multicast(parse_socket_address("240.0.0.1:1")));
  EXPECT_TRUE(is_multicast(parse_socket_address("[ff02::1]:1")));
  EXPECT_FALSE(is_multicast(parse_socket_address("[fe80::1]:1")));
}

}  // namespace
}  // namespace fernquill::routing
