#pragma once

// A session channel of a NativeSession (exec, later shell and subsystems).
// Every member runs on the session's strand.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/semaphore.h"
#include "ssh/libssh.h"
#include "ssh/session/native_session.h"

namespace fernquill::ssh {

struct ChannelRead {
  std::size_t bytes = 0;
  bool is_stderr = false;
  bool eof = false;  // both streams ended; `bytes` is 0
};

class NativeChannel {
 public:
  // Opens a session channel; fails with "opening native SSH session channel"
  // over the library's error. A refusal by the server (the session stays
  // up) carries ErrorKind::permission_denied; a dead transport carries the
  // connection-failure mark.
  static asio::awaitable<std::unique_ptr<NativeChannel>> open_session(std::shared_ptr<NativeSession> session);

  // Opens a direct-tcpip channel to host:port through the session's server.
  static asio::awaitable<std::unique_ptr<NativeChannel>> open_direct_tcpip(std::shared_ptr<NativeSession> session,
                                                                           std::string host, std::uint16_t port,
                                                                           std::string originator,
                                                                           std::uint16_t originator_port);

  // Reads whatever has arrived on the channel's main stream (no stderr).
  asio::awaitable<std::size_t> read_stream(std::span<char> buffer);

  // The budget slot the channel occupies; released with the channel.
  void hold_slot(async::AsyncSemaphore::Permit slot) { slot_ = std::move(slot); }

  ~NativeChannel();
  NativeChannel(const NativeChannel&) = delete;
  NativeChannel& operator=(const NativeChannel&) = delete;

  asio::awaitable<void> exec(std::string_view command);

  // How the server answered a subsystem request.
  enum class SubsystemReply { started, refused, channel_closed, session_ended };
  // Asks for subsystem `name` (want-reply) and waits for the answer.
  asio::awaitable<SubsystemReply> request_subsystem(std::string_view name);

  // Reads whatever one stream has; waits when neither has data yet.
  asio::awaitable<ChannelRead> read_some(std::span<char> buffer);

  // Writes all of `data`, never more at once than the peer's window allows.
  asio::awaitable<void> write(std::span<const char> data);
  asio::awaitable<void> send_eof();

  // After EOF: waits until the exit status or signal has arrived or the
  // channel closed without either.
  asio::awaitable<void> wait_exit();
  std::optional<int> exit_status() const noexcept { return state_->exit_status; }
  std::optional<std::string> exit_signal() const { return state_->exit_signal; }

  // Sends CLOSE and frees the channel; never fails.
  asio::awaitable<void> close();

  // For adapters that speak to libssh about this channel themselves (pty and
  // signal requests, non-blocking reads); only on the session's strand, and
  // only while session()->channel_valid(raw()).
  ssh_channel raw() const noexcept { return channel_; }
  const std::shared_ptr<NativeSession>& session() const noexcept { return session_; }

 private:
  // Lives at a stable address for libssh's callbacks; it outlives the
  // channel object until the channel is freed on the strand.
  struct State {
    ssh_channel_callbacks_struct callbacks{};
    std::optional<int> exit_status;
    std::optional<std::string> exit_signal;
  };

  NativeChannel(std::shared_ptr<NativeSession> session, ssh_channel channel);
  static void release_channel(ssh_channel channel, State& state);
  bool usable() const;
  [[noreturn]] void fail(std::string_view context) const;

  std::shared_ptr<NativeSession> session_;
  ssh_channel channel_;
  std::shared_ptr<State> state_;
  async::AsyncSemaphore::Permit slot_;
};

}  // namespace fernquill::ssh
