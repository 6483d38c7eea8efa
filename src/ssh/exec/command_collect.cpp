#include "ssh/exec/command_collect.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "output_store/error_lines.h"
#include "ssh/exec/command_launch.h"
#include "ssh/exec/native_command_channel.h"
#include "ssh/pool/runtime_pools.h"
#include "ssh/runtime/resolve_target.h"

namespace fernquill::ssh {

using boost::asio::awaitable;

awaitable<ExecPumpResult> exec_on_pooled_connection(SshRuntime runtime, config::ServerConfig target,
                                                    CommandRequest request) {
  if (auto stopped = stopped_before_start_outcome(request.stop)) co_return std::move(*stopped);
  auto checking_out = pool_checkout(runtime, target);
  std::shared_ptr<PoolLease> lease = co_await std::move(checking_out);
  auto launching = exec_launch(runtime, target, lease, request);
  ExecPumpResult result = co_await std::move(launching);
  co_return result;
}

awaitable<CollectedOutput> exec_run_collected(SshRuntime runtime, config::ServerConfig target, std::string command,
                                              std::optional<std::string> stdin_bytes, std::uint64_t timeout_ms) {
  CommandRequest request;
  request.stdin_bytes = std::move(stdin_bytes);
  request.command = std::move(command);
  request.timeout_ms = timeout_ms;
  request.head_limit = kCollectLimit;
  request.tail_limit = 0;
  request.user_command = UserCommand::internal;
  auto running = exec_on_pooled_connection(std::move(runtime), std::move(target), std::move(request));
  ExecPumpResult result = co_await std::move(running);
  co_return collected_output_result(std::move(result));
}

awaitable<CollectedOutput> exec_collect_output(std::unique_ptr<NativeChannel> channel, std::string command_line,
                                               std::optional<std::string> stdin_bytes) {
  NativeCommandChannel port(std::move(channel));
  ExecPumpRequest pump;
  pump.command = std::move(command_line);
  pump.input = std::move(stdin_bytes);
  pump.head_limit = kCollectLimit;
  pump.tail_limit = 0;
  std::shared_ptr<NativeSession> session = port.session();
  auto running =
      boost::asio::co_spawn(session->strand(), exec_output_pump(port, std::move(pump)), boost::asio::use_awaitable);
  ExecPumpResult result = co_await std::move(running);
  co_return collected_output_result(std::move(result));
}

awaitable<CollectedText> exec_on_server(SshRuntime runtime, std::string server, std::string command,
                                        std::optional<std::string> stdin_bytes, std::uint64_t timeout_ms) {
  auto resolving = ssh_resolve_target(runtime, std::move(server));
  config::ServerConfig target = co_await std::move(resolving);
  auto running = exec_run_collected(std::move(runtime), std::move(target), std::move(command),
                                    std::move(stdin_bytes), timeout_ms);
  CollectedOutput output = co_await std::move(running);
  co_return collected_output_to_text(std::move(output));
}

awaitable<CollectedText> exec_resolved_command(SshRuntime runtime, std::string server, std::string command,
                                               std::uint64_t timeout_ms) {
  auto running = exec_on_server(std::move(runtime), std::move(server), std::move(command), std::nullopt, timeout_ms);
  co_return co_await std::move(running);
}

std::int32_t collected_exit_code(const ExecPumpResult& result) {
  switch (result.exit.kind) {
    case ExitOutcome::Kind::exited:
      return result.exit.code;
    case ExitOutcome::Kind::timed_out:
    case ExitOutcome::Kind::deadline_stopped:
      return 124;
    case ExitOutcome::Kind::signalled:
      log::debug("fernquill::ssh::exec", "remote command was terminated by a signal", {{"signal", result.exit.signal}});
      return -1;
    case ExitOutcome::Kind::interrupted:
    case ExitOutcome::Kind::not_started:
      return -1;
  }
  return -1;
}

CollectedOutput collected_output_result(ExecPumpResult result) {
  if (result.message) throw base::Error(*result.message);
  if (result.output_incomplete) throw base::Error("remote command output is incomplete");
  if (result.out.truncated() || result.err.truncated()) {
    throw base::Error(fmt::format(
        "remote command produced more output than the {}-byte limit (stdout {} bytes, stderr {} bytes, exit code "
        "{}); redirect or filter its output",
        kCollectLimit, result.out.total, result.err.total, collected_exit_code(result)));
  }
  CollectedOutput output;
  output.exit_code = collected_exit_code(result);
  output.out = std::move(result.out.head);
  output.err = std::move(result.err.head);
  return output;
}

CollectedText collected_output_to_text(CollectedOutput output) {
  return CollectedText{output_store::utf8_lossy(output.out), output_store::utf8_lossy(output.err), output.exit_code};
}

}  // namespace fernquill::ssh
