#include "ssh/command_forms/shell_probe.h"

#include <optional>
#include <utility>

#include "async/timeout.h"
#include "base/error.h"
#include "ssh/channel/channel_open.h"
#include "ssh/command_forms/connection_forms_state.h"
#include "ssh/command_forms/shell_probe_marker.h"

namespace fernquill::ssh {
namespace {

constexpr const char* kUnsupportedLoginShell =
    "unsupported_login_shell: the login shell does not preserve POSIX single quotes; change this SSH account's "
    "login shell to bash, zsh or sh";

asio::awaitable<CollectedOutput> collect_on_new_channel(PooledConnection& connection, std::string command,
                                                       const ChannelCollector& collect) {
  auto opening = native_channel_open(connection);
  std::unique_ptr<NativeChannel> channel = co_await std::move(opening);
  auto collecting = collect(std::move(channel), std::move(command));
  co_return co_await std::move(collecting);
}

// The cached answer for the connection's current session, read under the
// probe lock.
asio::awaitable<std::optional<bool>> cached_answer(PooledConnection& connection, ConnectionFormsState& state) {
  auto locking = state.shell_probe_lock.lock();
  auto guard = co_await std::move(locking);
  const std::uint64_t identity = connection_session_identity(connection);
  if (state.shell_answer && state.shell_answer->session_identity == identity) {
    co_return state.shell_answer->quotes_preserved;
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<ShellProbeResult> posix_shell_probe(PooledConnection& connection, std::string extra_command,
                                                   ChannelCollector collect) {
  const std::shared_ptr<ConnectionFormsState> state = connection_forms_state(connection);
  auto locking = state->shell_probe_lock.lock();
  auto guard = co_await std::move(locking);
  const std::uint64_t identity = connection_session_identity(connection);

  if (state->shell_answer && state->shell_answer->session_identity == identity) {
    ShellProbeResult result;
    result.quotes_preserved = state->shell_answer->quotes_preserved;
    guard.release();
    if (!extra_command.empty()) {
      auto running = collect_on_new_channel(connection, std::move(extra_command), collect);
      result.output = co_await std::move(running);
    }
    co_return result;
  }

  // The probe first, so that the exit code is the extra command's.
  std::string command(kShellProbeCommand);
  if (!extra_command.empty()) command += "; " + extra_command;
  auto running = collect_on_new_channel(connection, std::move(command), collect);
  ShellProbeResult result;
  result.output = co_await std::move(running);
  result.quotes_preserved = cut_shell_probe_marker(result.output.out);
  if (connection_session_identity(connection) == identity) {
    state->shell_answer = ShellQuotingAnswer{identity, result.quotes_preserved};
  }
  co_return result;
}

asio::awaitable<void> login_shell_quoting_check(PooledConnection& connection, ChannelCollector collect) {
  const std::shared_ptr<ConnectionFormsState> state = connection_forms_state(connection);
  auto reading = cached_answer(connection, *state);
  std::optional<bool> preserved = co_await std::move(reading);
  if (!preserved) {
    auto probing = async::within(posix_shell_probe(connection, std::string(), std::move(collect)), kShellProbeDeadline);
    std::optional<ShellProbeResult> probed = co_await std::move(probing);
    if (!probed) throw base::Error("login shell quoting probe timed out", base::ErrorKind::timed_out);
    preserved = probed->quotes_preserved;
  }
  if (!*preserved) throw base::Error(kUnsupportedLoginShell, base::ErrorKind::unsupported);
}

}  // namespace fernquill::ssh
