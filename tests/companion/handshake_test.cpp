#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/error.h"
#include "companion/ipc/handshake.h"
#include "companion/ipc/line_reader.h"
#include "string_stream.h"

namespace fernquill::companion {
namespace {

template <typename T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return future.get();
}

std::string read_error(std::string input, std::size_t budget) {
  test::StringStream stream(std::move(input));
  try {
    run(companion_handshake_read_line(stream, budget));
  } catch (const base::Error& error) {
    return error.message();
  }
  return "";
}

TEST(CompanionHandshake, EncodesCompactlyWithTokenFirstAndParsesBack) {
  const Handshake handshake{"ab12", HandshakeOperation::release_nodes};
  const auto line = handshake_encode(handshake);
  EXPECT_EQ(line, "{\"token\":\"ab12\",\"operation\":\"release_nodes\"}\n");
  EXPECT_EQ(handshake_parse(line.substr(0, line.size() - 1)), handshake);

  test::StringStream stream("");
  run(handshake_write(stream, Handshake{"t", HandshakeOperation::stop}));
  EXPECT_EQ(stream.written(), "{\"token\":\"t\",\"operation\":\"stop\"}\n");
}

TEST(CompanionHandshake, ParseAcceptsOnlyTheRecord) {
  struct Case {
    std::string line;
    std::optional<HandshakeOperation> operation;
  };
  const std::vector<Case> cases = {
      {R"({"token":"t","operation":"attach"})", HandshakeOperation::attach},
      {R"({"operation":"status","token":"t"})", HandshakeOperation::status},
      {R"({"token":"t","operation":"resume_nodes","other":1})", HandshakeOperation::resume_nodes},
      {R"( {"token":"t","operation":"stop"} )", HandshakeOperation::stop},
      {R"({"token":"t","operation":"reboot"})", std::nullopt},
      {R"({"token":"t","operation":"Attach"})", std::nullopt},
      {R"({"token":"t"})", std::nullopt},
      {R"({"token":1,"operation":"attach"})", std::nullopt},
      {R"({"token":"t","token":"u","operation":"attach"})", std::nullopt},
      {R"({"token":"t","operation":"attach"}{})", std::nullopt},
      {R"(["attach"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = handshake_parse(c.line);
    ASSERT_EQ(parsed.has_value(), c.operation.has_value()) << c.line;
    if (parsed) {
      EXPECT_EQ(parsed->operation, *c.operation) << c.line;
    }
  }
}

TEST(CompanionHandshake, TokenComparison) {
  EXPECT_TRUE(token_equal("abc", "abc"));
  EXPECT_FALSE(token_equal("abc", "abd"));
  EXPECT_FALSE(token_equal("abc", "abcd"));
  EXPECT_FALSE(token_equal("", "a"));
  EXPECT_TRUE(token_equal("", ""));
}

TEST(CompanionLineReader, ReadsUpToTheBudgetAndNoFurther) {
  const std::string longest(1023, 'x');
  test::StringStream stream(longest + "\n" + "next line\nrest");
  EXPECT_EQ(run(companion_handshake_read_line(stream, 1024)), longest);
  // Nothing after the line feed was consumed.
  EXPECT_EQ(stream.rest(), "next line\nrest");
  EXPECT_EQ(run(companion_handshake_read_line(stream, 1024)), "next line");
  EXPECT_EQ(stream.rest(), "rest");

  test::StringStream crlf("OK\r\n");
  EXPECT_EQ(run(companion_handshake_read_line(crlf, 4096)), "OK\r");
}

TEST(CompanionLineReader, Failures) {
  EXPECT_EQ(read_error(std::string(1024, 'x'), 1024), "local companion handshake exceeds its size limit");
  EXPECT_EQ(read_error(std::string(1024, 'x') + "\n", 1024), "local companion handshake exceeds its size limit");
  EXPECT_EQ(read_error("\n", 0), "local companion handshake exceeds its size limit");
  EXPECT_EQ(read_error("partial", 1024), "local companion connection closed");
  EXPECT_EQ(read_error("", 1024), "local companion connection closed");
}

}  // namespace
}  // namespace fernquill::companion
