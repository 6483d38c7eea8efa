#include "ssh/exec/command_launch.h"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "ssh/channel/channel_open.h"
#include "ssh/exec/native_command_channel.h"
#include "ssh/command_forms/wrap_with_timeout.h"
#include "ssh/exec/command_collect.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

namespace {

using boost::asio::awaitable;

enum class Route { native, hosted_required, hosted_optional };

Route choose_route(const CommandRequest& request) {
  const bool needs_agent = request.required_caps != 0 || request.sandbox.has_value();
  if (request.pty.enabled) {
    // Only the native route has a terminal, and it cannot confine.
    if (needs_agent) throw base::Error(std::string(kHelperUnavailable));
    return Route::native;
  }
  if (needs_agent) return Route::hosted_required;
  if (request.user_command == UserCommand::execute &&
      (!request.stdin_bytes || request.stdin_bytes->size() <= kHostedStdinLimit)) {
    return Route::hosted_optional;
  }
  return Route::native;
}

// Whether the remote file agent can host this command on the connection.
// The agent is not installed by this build, so hosting is declined and
// optional commands run natively.
bool helper_route_available(PooledConnection& /*connection*/) { return false; }

awaitable<ExecPumpResult> posix_route(const SshRuntime& runtime, const config::ServerConfig& target,
                                      PooledConnection& connection, CommandRequest& request) {
  CommandFormHooks hooks;
  hooks.collect = [](std::unique_ptr<NativeChannel> channel, std::string command_line) {
    return exec_collect_output(std::move(channel), std::move(command_line), std::nullopt);
  };
  auto wrapping = exec_wrap_with_timeout(connection, target, request.command, request.timeout_ms, std::move(hooks));
  const WrappedCommand wrapped = co_await std::move(wrapping);
  std::string line = exec_in_login_group(wrapped.command_line);
  if (request.pty.enabled) line = pty_command_line(line, request.stdin_bytes.has_value());

  auto opening = native_channel_open(connection);
  std::unique_ptr<NativeChannel> channel = co_await std::move(opening);
  if (auto stopped = stopped_before_start_outcome(request.stop)) co_return std::move(*stopped);
  if (request.plan_stamp) {
    auto rechecking = command_target_recheck(runtime, *request.plan_stamp);
    co_await std::move(rechecking);
    if (auto stopped = stopped_before_start_outcome(request.stop)) co_return std::move(*stopped);
  }

  NativeCommandChannel port(std::move(channel));
  ExecPumpRequest pump;
  pump.command = std::move(line);
  // The launch consumes the input: it may hold a password, and the pump
  // wipes its copy once written.
  pump.input = std::exchange(request.stdin_bytes, std::nullopt);
  pump.pty = request.pty;
  pump.head_limit = request.head_limit;
  pump.tail_limit = request.tail_limit;
  pump.chunk_queue = request.chunk_queue;
  pump.byte_counter = request.byte_counter;
  pump.stop = request.stop;
  pump.local_deadline = wrapped.local_deadline;
  pump.remote_timeout = wrapped.remote_limit;
  pump.stop_method = StopMethod::posix_signals;
  if (request.pty.enabled && pump.input) pump.input_ready_marker = std::string(kInputReadyMarker);

  // Every libssh call for the channel runs on its session's strand.
  std::shared_ptr<NativeSession> session = port.session();
  auto running =
      boost::asio::co_spawn(session->strand(), exec_output_pump(port, std::move(pump)), boost::asio::use_awaitable);
  co_return co_await std::move(running);
}

awaitable<ExecPumpResult> exec_launch_routes(const SshRuntime& runtime, const config::ServerConfig& target,
                                             PooledConnection& connection, CommandRequest& request) {
  if (auto stopped = stopped_before_start_outcome(request.stop)) co_return std::move(*stopped);
  const Route route = choose_route(request);
  if (route != Route::native) {
    if (auto stopped = stopped_before_start_outcome(request.stop)) co_return std::move(*stopped);
    if (!helper_route_available(connection) && route == Route::hosted_required) {
      throw base::Error(std::string(kHelperUnavailable));
    }
  }
  if (auto stopped = stopped_before_start_outcome(request.stop)) co_return std::move(*stopped);
  if (server_platform_is_windows(target)) {
    throw base::Error("native Windows command execution is not available in this build",
                      base::ErrorKind::unsupported);
  }
  auto running = posix_route(runtime, target, connection, request);
  co_return co_await std::move(running);
}

}  // namespace

std::optional<ExecPumpResult> stopped_before_start_outcome(const StopHandlePtr& stop) {
  if (!stop || !stop->is_stopped()) return std::nullopt;
  return not_started_result(stop->cause());
}

bool server_platform_is_windows(const config::ServerConfig& server) {
  if (!server.platform || server.platform->size() != 7) return false;
  constexpr std::string_view windows = "windows";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    char c = (*server.platform)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != windows[i]) return false;
  }
  return true;
}

std::string pty_command_line(std::string_view line, bool input_follows) {
  if (!input_follows) return "stty -echo 2>/dev/null; " + std::string(line);
  return "if stty -echo 2>/dev/null; then printf '%s' '" + std::string(kInputReadyMarker) +
         "'; else echo 'terminal echo could not be turned off; input withheld' >&2; exit 1; fi; " +
         std::string(line);
}

std::string exec_in_login_group(std::string_view line) {
  if (line.starts_with("exec ")) return std::string(line);
  return "exec " + std::string(line);
}

awaitable<ExecPumpResult> exec_launch(const SshRuntime& runtime, const config::ServerConfig& target,
                                      std::shared_ptr<PoolLease> lease, CommandRequest& request) {
  PooledConnection& connection = lease->connection();
  const std::uint64_t generation = connection.generation();
  std::optional<ExecPumpResult> outcome;
  std::exception_ptr failure;
  bool transport_failed = false;
  try {
    auto launching = exec_launch_routes(runtime, target, connection, request);
    outcome = co_await std::move(launching);
    transport_failed = outcome->transport_failed;
  } catch (const base::Error& error) {
    transport_failed = is_transport_failure(error);
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (transport_failed) {
    // Later checkouts get a fresh connection; the result stays as it is.
    try {
      auto marking = connection.mark_unhealthy(generation, SessionEndCause::unhealthy);
      co_await std::move(marking);
    } catch (const std::exception& error) {
      log::debug("fernquill::ssh::exec", "marking the connection unhealthy failed", {{"error", error.what()}});
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*outcome);
}

}  // namespace fernquill::ssh
