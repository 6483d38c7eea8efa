// Test-only: the local tool server served in process over standard input
// and output. The product never serves tools in the stdio process (that is
// the companion daemon's job); tests that need a stdio MCP server use this.

#include <cstdio>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/environment.h"
#include "base/error.h"
#include "base/log.h"
#include "main/async_main.h"
#include "main/local_tool_server.h"
#include "main/program_main.h"
#include "main/runtime_assembly.h"
#include "mcp/line_transport.h"
#include "ssh/runtime/runtime_shutdown.h"

namespace {

using namespace fernquill;

boost::asio::awaitable<void> serve(base::Environment env) {
  ssh::SshRuntime runtime = main::build_local_ssh_runtime(env);
  auto background = ssh::ssh_runtime_start_background(runtime);
  co_await std::move(background);
  std::exception_ptr failure;
  try {
    auto factory = main::local_tool_server_factory(runtime);
    auto serving = mcp::serve_stdio(factory());
    co_await std::move(serving);
  } catch (...) {
    failure = std::current_exception();
  }
  auto shutdown = ssh::ssh_runtime_shutdown(std::move(runtime));
  co_await std::move(shutdown);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

int main() {
  main::process_setup();
  log::init_plain(main::kDefaultLogFilter);
  boost::asio::io_context io;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, serve(base::Environment::process()), [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (!failure) return 0;
  try {
    std::rethrow_exception(failure);
  } catch (const base::Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.full().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
  }
  return 1;
}
