#include "ssh/command_forms/timeout_forms.h"

#include <limits>

#include "ssh/command_forms/posix_quote.h"

namespace fernquill::ssh {
namespace {

// One line of sh. The command runs in the background with the script's
// standard input, which the script then closes for itself. A guard subshell
// (output discarded) sleeps the limit, sends TERM to the whole process group
// and, after the grace, KILL. The group is the SSH session's: the login
// shell exec'd this script, so it holds the command and everything the
// command started, however deep (sh cannot give the command a group of its
// own without a terminal). The guard and the script ignore or catch that
// TERM; the script keeps waiting for the command and exits with its status.
// A TERM, HUP or INT sent to the script (the SSH "signal" request reaches
// only it) makes the guard fire at once. When the command ends on its own
// the script stops the guard (USR2) and its pending sleep; after a stop the
// guard stays to KILL whatever outlived the TERM.
constexpr std::string_view kWatchdogScript =
    R"(limit=$1; grace=$2; shift 2; exec 3<&0; "$@" <&3 3<&- & child=$!; exec 3<&- </dev/null; )"
    R"((trap '' TERM HUP INT; trap 'kill -KILL "$nap" 2>/dev/null' USR1; )"
    R"(trap 'kill -KILL "$nap" 2>/dev/null; exit 0' USR2; sleep "$limit" & nap=$!; wait "$nap"; )"
    R"(trap '' USR1 USR2; kill -TERM 0; sleep "$grace" & nap=$!; wait "$nap"; kill -KILL 0) >/dev/null 2>&1 & )"
    R"(guard=$!; fired=; trap 'fired=1; trap : TERM HUP INT; kill -USR1 "$guard" 2>/dev/null' TERM HUP INT; )"
    R"(wait "$child"; status=$?; while kill -0 "$child" 2>/dev/null; do wait "$child"; status=$?; done; )"
    R"([ -n "$fired" ] || kill -USR2 "$guard" 2>/dev/null; exit "$status")";

}  // namespace

std::string_view watchdog_script() { return kWatchdogScript; }

std::uint64_t timeout_limit_seconds(std::uint64_t limit_ms) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t padded = limit_ms > max - 999 ? max : limit_ms + 999;
  return padded / 1000;
}

std::string posix_timeout_command(std::string_view command, std::uint64_t seconds) {
  return "exec timeout -s TERM -k " + std::to_string(kTimeoutKillAfterSeconds) + " " + std::to_string(seconds) +
         " " + posix_login_shell_command(command);
}

std::string posix_watchdog_command(std::string_view command, std::uint64_t seconds) {
  return "exec sh -c " + posix_single_quote(kWatchdogScript) + " fernquill-watchdog " + std::to_string(seconds) +
         " " + std::to_string(kTimeoutKillAfterSeconds) + " " + posix_login_shell_command(command);
}

}  // namespace fernquill::ssh
