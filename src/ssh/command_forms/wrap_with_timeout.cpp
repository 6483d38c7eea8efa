#include "ssh/command_forms/wrap_with_timeout.h"

#include <utility>

#include "async/timeout.h"
#include "base/error.h"
#include "ssh/command_forms/connection_forms_state.h"
#include "ssh/command_forms/posix_quote.h"
#include "ssh/command_forms/shell_probe.h"
#include "ssh/command_forms/timeout_forms.h"

namespace fernquill::ssh {
namespace {

bool platform_is_windows(const config::ServerConfig& server) {
  if (!server.platform || server.platform->size() != 7) return false;
  std::string lowered = *server.platform;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "windows";
}

asio::awaitable<std::string> windows_command_line(PooledConnection& connection, std::string command,
                                                  const WindowsCommandForms& windows) {
  if (!windows.default_shell_is_powershell || !windows.encoded_command) {
    throw base::Error("Windows command forms are not available", base::ErrorKind::unsupported);
  }
  std::optional<bool> powershell;
  try {
    auto discovering = windows.default_shell_is_powershell(connection);
    powershell = co_await std::move(discovering);
  } catch (const base::Error& e) {
    if (e.has_mark(base::ErrorMark::connection_failure)) throw;
    // Any other discovery failure: the plain encoded form still runs.
  }
  std::string line = windows.encoded_command(command);
  if (powershell.value_or(false)) line += "; if ($null -eq $LASTEXITCODE) { exit 1 }; exit $LASTEXITCODE";
  co_return line;
}

// Whether `timeout` works on the connection, probing once per connection.
// Nothing is stored when the probe takes too long: the watchdog is used for
// this command and the next command probes again.
asio::awaitable<bool> timeout_usable(PooledConnection& connection, const ChannelCollector& collect) {
  const std::shared_ptr<ConnectionFormsState> state = connection_forms_state(connection);
  TimeoutSupport support = state->timeout_support.load();
  if (support != TimeoutSupport::unknown) co_return support == TimeoutSupport::works;

  auto locking = state->timeout_probe_lock.lock();
  auto guard = co_await std::move(locking);
  support = state->timeout_support.load();
  if (support != TimeoutSupport::unknown) co_return support == TimeoutSupport::works;

  auto probing =
      async::within(posix_shell_probe(connection, std::string(kTimeoutSupportCommand), collect), kShellProbeDeadline);
  std::optional<ShellProbeResult> probed = co_await std::move(probing);
  if (!probed) co_return false;
  support = probed->output.exit_code == 0 ? TimeoutSupport::works : TimeoutSupport::missing;
  state->timeout_support.store(support);
  co_return support == TimeoutSupport::works;
}

}  // namespace

asio::awaitable<WrappedCommand> exec_wrap_with_timeout(PooledConnection& connection,
                                                       const config::ServerConfig& server, std::string command,
                                                       std::uint64_t limit_ms, CommandFormHooks hooks) {
  WrappedCommand wrapped;
  if (platform_is_windows(server)) {
    auto building = windows_command_line(connection, std::move(command), hooks.windows);
    wrapped.command_line = co_await std::move(building);
    if (limit_ms != 0) wrapped.local_deadline = std::chrono::milliseconds(limit_ms);
    co_return wrapped;
  }

  if (limit_ms == 0) {
    auto checking = login_shell_quoting_check(connection, hooks.collect);
    co_await std::move(checking);
    wrapped.command_line = posix_login_shell_command(command);
    co_return wrapped;
  }

  const std::uint64_t seconds = timeout_limit_seconds(limit_ms);
  auto probing = timeout_usable(connection, hooks.collect);
  const bool use_timeout = co_await std::move(probing);
  auto checking = login_shell_quoting_check(connection, hooks.collect);
  co_await std::move(checking);
  wrapped.command_line =
      use_timeout ? posix_timeout_command(command, seconds) : posix_watchdog_command(command, seconds);
  wrapped.remote_limit = std::chrono::seconds(seconds);
  wrapped.local_deadline = std::chrono::seconds(seconds) + kLocalDeadlineMargin;
  co_return wrapped;
}

}  // namespace fernquill::ssh
