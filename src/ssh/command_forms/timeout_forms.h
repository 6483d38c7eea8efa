#pragma once

// Command lines that put a time limit on a POSIX command: `timeout` when the
// server has it, else a small watchdog script run by sh.
//
// Both forms start with `exec`, so the login shell is replaced and the SSH
// "signal" request (delivered by sshd to that one process) reaches `timeout`
// or the watchdog, which pass it on to every process of the command.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace fernquill::ssh {

// Grace between TERM and KILL when a limit passes, in seconds.
inline constexpr std::uint64_t kTimeoutKillAfterSeconds = 5;

// What the pump waits beyond the remote limit before stopping the command
// itself.
inline constexpr std::chrono::seconds kLocalDeadlineMargin{10};

// The command that tells whether `timeout` works under the login shell.
inline constexpr std::string_view kTimeoutSupportCommand = "timeout -s TERM -k 5 5 true";

// The watchdog script (sh -c text): $1 the limit in seconds, $2 the grace in
// seconds, the remaining arguments the command.
std::string_view watchdog_script();

// A limit in milliseconds as whole seconds, rounded up (saturating).
std::uint64_t timeout_limit_seconds(std::uint64_t limit_ms);

// "exec timeout -s TERM -k 5 <seconds> sh -lc '<command>'".
std::string posix_timeout_command(std::string_view command, std::uint64_t seconds);

// "exec sh -c '<watchdog>' fernquill-watchdog <seconds> 5 sh -lc '<command>'".
std::string posix_watchdog_command(std::string_view command, std::uint64_t seconds);

}  // namespace fernquill::ssh
