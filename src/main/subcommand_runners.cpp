#include "main/subcommand_runners.h"

#include <algorithm>

#include "companion/daemon/daemon_main.h"
#include "main/not_built.h"
#include "tools/tool_server.h"
#include "tools/tool_server_state.h"

namespace fernquill::main {
namespace {

bool first_is(const Invocation& invocation, std::string_view word) {
  return !invocation.args.empty() && invocation.args.front() == word;
}

}  // namespace

bool setup_claims(const Invocation& invocation) {
  return invocation.executable_name == "fernquill-install" || first_is(invocation, "setup") ||
         first_is(invocation, "install");
}

boost::asio::awaitable<SubcommandOutcome> setup_run(Invocation invocation) {
  if (!setup_claims(invocation)) co_return SubcommandOutcome::declined;
  throw not_built("client setup and installation");
}

boost::asio::awaitable<SubcommandOutcome> companion_cli_run(Invocation invocation) {
  const bool claimed = std::any_of(kCompanionWords.begin(), kCompanionWords.end(),
                                   [&](std::string_view word) { return first_is(invocation, word); });
  if (!claimed) co_return SubcommandOutcome::declined;
  if (first_is(invocation, "--companion-daemon")) {
    // The daemon runs its own event loop until it stops; this worker waits.
    companion::companion_daemon_run(invocation.args, invocation.env, [](ssh::SshRuntime caller_scope) {
      return std::shared_ptr<mcp::ServerHandler>(
          tools::tool_server_new(tools::tool_server_state_new(std::move(caller_scope))));
    });
    co_return SubcommandOutcome::claimed;
  }
  throw not_built("the companion command group");
}

boost::asio::awaitable<SubcommandOutcome> center_cli_run(Invocation invocation) {
  if (!first_is(invocation, "center") && !first_is(invocation, "unlock")) co_return SubcommandOutcome::declined;
  throw not_built("the center");
}

}  // namespace fernquill::main
