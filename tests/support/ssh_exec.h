#pragma once

// Running one command over the SSH layer in tests and benchmarks: for
// targets that link fernquill_ssh.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/channel/channel_open.h"
#include "ssh/channel/native_channel.h"

namespace fernquill::test {

struct CommandOutput {
  std::string out;
  std::string err;
  std::optional<int> status;
};

// Runs `command` on an open channel and collects both streams and the exit
// status; runs on the channel's session strand.
inline boost::asio::awaitable<CommandOutput> collect_command(ssh::NativeChannel& channel, std::string command) {
  co_await channel.exec(command);
  co_await channel.send_eof();
  CommandOutput result;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssh::ChannelRead read = co_await channel.read_some(buffer);
    if (read.eof) break;
    (read.is_stderr ? result.err : result.out).append(buffer.data(), read.bytes);
  }
  co_await channel.wait_exit();
  result.status = channel.exit_status();
  co_await channel.close();
  co_return result;
}

// Opens a session channel on a bare session (on its strand) and runs `command`.
inline boost::asio::awaitable<CommandOutput> run_on_session(std::shared_ptr<ssh::NativeSession> session,
                                                             std::string command) {
  auto channel = co_await ssh::NativeChannel::open_session(session);
  auto collecting = collect_command(*channel, std::move(command));
  co_return co_await std::move(collecting);
}

// Opens a session channel within the pooled connection's budget and runs
// `command` on the session's strand.
inline boost::asio::awaitable<CommandOutput> run_pooled(ssh::PooledConnection& connection, std::string command) {
  auto opening = ssh::native_channel_open(connection);
  std::unique_ptr<ssh::NativeChannel> channel = co_await std::move(opening);
  std::shared_ptr<ssh::NativeSession> session = co_await connection.session_handle();
  auto running = boost::asio::co_spawn(session->strand(), collect_command(*channel, std::move(command)),
                                       boost::asio::use_awaitable);
  co_return co_await std::move(running);
}

}  // namespace fernquill::test
