#include "mcp/line_transport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "test_handler.h"

namespace fernquill::mcp {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A child process whose descriptors 0, 1 and 2 are pipes serves one ping on
// standard input and output while also printing to standard output the way a
// careless library would: only the protocol reaches the real standard
// output, the stray text lands on standard error.
TEST(StdioTransportTest, StandardOutputCarriesOnlyTheProtocol) {
  int in[2];
  int out[2];
  int err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    boost::asio::io_context io;
    bool ok = true;
    auto stream = stdio_protocol_stream(io.get_executor());
    // Descriptor 1 now points at standard error.
    std::fputs("stray output\n", stdout);
    boost::asio::co_spawn(io, serve_line_stream(stream, std::make_shared<test::TestHandler>()),
                          [&ok](std::exception_ptr e) { ok = !e; });
    std::fflush(stdout);
    io.run();
    ::_exit(ok ? 0 : 3);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  ASSERT_EQ(::write(in[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  ::close(in[1]);
  const std::string protocol = read_all(out[0]);
  const std::string diagnostics = read_all(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(protocol, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
  EXPECT_NE(diagnostics.find("stray output"), std::string::npos);
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
}  // namespace fernquill::mcp
