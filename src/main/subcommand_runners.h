#pragma once

// The subcommand runners that the start-up sequence offers every invocation
// to, in this order: setup and install, update, the companion commands, the
// center commands. Each claims the invocations that name its command.

#include <array>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "main/invocation.h"

namespace fernquill::main {

// "setup" or "install" as the first argument, or any invocation of the
// installer program "fernquill-install".
bool setup_claims(const Invocation& invocation);
boost::asio::awaitable<SubcommandOutcome> setup_run(Invocation invocation);

inline constexpr std::array<std::string_view, 7> kCompanionWords = {
    "--companion-daemon", "--companion-supervisor", "startup", "doctor", "daemon-stop", "daemon-status",
    "node-takeover"};
boost::asio::awaitable<SubcommandOutcome> companion_cli_run(Invocation invocation);

// "center" or "unlock" as the first argument.
boost::asio::awaitable<SubcommandOutcome> center_cli_run(Invocation invocation);

}  // namespace fernquill::main
