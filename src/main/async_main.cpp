#include "main/async_main.h"

#include <cstdio>
#include <iostream>
#include <variant>

#include "base/log.h"
#include "main/server_options.h"
#include "main/server_roles.h"
#include "main/stdio_bridge.h"
#include "main/subcommand_runners.h"
#include "main/update_command.h"
#include "main/usage.h"

namespace fernquill::main {
namespace {

void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

boost::asio::awaitable<void> run_bridge(std::filesystem::path profile, base::Environment env) {
  auto bridge = companion_bridge_run(std::move(profile), std::move(env));
  co_await std::move(bridge);
}

}  // namespace

void logging_setup(const Invocation& invocation) {
  const auto& args = invocation.args;
  if (args.size() == 3 && args[0] == "--companion-daemon" && args[1] == "--client-config") {
    // The daemon writes its events to its own log file.
    const std::filesystem::path file = companion_daemon_log_target(args[2]);
    log::init_plain(kDefaultLogFilter, file.c_str());
    return;
  }
  log::init_plain(kDefaultLogFilter);
}

boost::asio::awaitable<void> async_main(Invocation invocation) {
  logging_setup(invocation);

  auto setup = setup_run(invocation);
  if (co_await std::move(setup) == SubcommandOutcome::claimed) co_return;
  {
    auto updater = updater_not_built();
    if (update_command(invocation, *updater, std::cout) == SubcommandOutcome::claimed) co_return;
  }
  auto companion = companion_cli_run(invocation);
  if (co_await std::move(companion) == SubcommandOutcome::claimed) co_return;
  auto center = center_cli_run(invocation);
  if (co_await std::move(center) == SubcommandOutcome::claimed) co_return;

  ServerLaunch launch = parse_server_options(invocation.args, invocation.env);
  if (std::holds_alternative<HelpLaunch>(launch)) {
    write_stdout(usage_text() + "\n");
    co_return;
  }
  if (std::holds_alternative<VersionLaunch>(launch)) {
    write_stdout(std::string(kVersionLine) + "\n");
    co_return;
  }
  if (auto* stdio = std::get_if<StdioLaunch>(&launch)) {
    std::filesystem::path profile =
        stdio->client_config ? std::filesystem::path(*stdio->client_config) : local_companion_profile(invocation.env);
    auto bridge = run_bridge(std::move(profile), invocation.env);
    co_await std::move(bridge);
    co_return;
  }
  ServerOptions options = std::get<HttpLaunch>(std::move(launch)).options;
  if (options.catalog_export) {
    auto role = center_role_run(std::move(options), invocation.env);
    co_await std::move(role);
  } else {
    auto role = local_server_run(std::move(options), invocation.env);
    co_await std::move(role);
  }
}

}  // namespace fernquill::main
