#pragma once

// The command channel as the output pump sees it: requests going out (pty,
// exec, signal, data, EOF, close) and the channel messages coming back, one
// at a time. The SSH implementation adapts a NativeChannel; tests script one.
//
// Every member runs on the executor that owns the channel (the session's
// strand for a NativeChannel).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"

namespace fernquill::ssh {

// One message of the channel, in RFC 4254 terms, plus the two ways the
// message stream can end without CLOSE.
struct ChannelMessage {
  enum class Kind : std::uint8_t {
    data,
    extended_data,
    eof,
    close,
    exit_status,
    exit_signal,
    request_success,  // reply to the pending pty or exec request
    request_failure,
    window_adjust,
    stream_end,       // no more messages will come, no reason recorded
    session_failure,  // the session failed; `failure` says how
  };
  Kind kind = Kind::window_adjust;
  std::uint32_t data_type = 0;  // extended data: 1 is standard error
  std::string bytes;
  std::uint32_t exit_status = 0;
  std::string signal;
  std::optional<base::Error> failure;
};

// The write half: what the channel byte sink needs.
class ChannelSinkPort {
 public:
  virtual ~ChannelSinkPort() = default;
  // Bytes the peer still accepts, and its largest packet.
  virtual std::uint32_t send_window() = 0;
  virtual std::uint32_t max_packet() = 0;
  // Hands one data message of at most send_window() bytes to the session;
  // throws when the session is gone.
  virtual boost::asio::awaitable<void> send_data(std::span<const char> bytes) = 0;
  // Completes when the window may have changed.
  virtual boost::asio::awaitable<void> wait_window_change() = 0;
  virtual boost::asio::awaitable<void> send_eof() = 0;
};

class CommandChannel : public ChannelSinkPort {
 public:
  // Queues a "pty-req" (terminal "xterm") or an exec request, each wanting a
  // reply that arrives as request_success or request_failure. Throw only
  // when the session is gone.
  virtual void send_pty_request(std::uint32_t columns, std::uint32_t rows) = 0;
  virtual void send_exec(std::string_view command) = 0;
  // Queues a "signal" request; false when it could not be handed over now.
  virtual bool send_signal(std::string_view name) = 0;

  // The next message when one is ready, without waiting.
  virtual std::optional<ChannelMessage> poll_message() = 0;
  // Completes when something may have arrived; honours cancellation.
  virtual boost::asio::awaitable<void> wait_activity() = 0;

  // Sends CLOSE and waits until the session has taken it; throws when the
  // session failed.
  virtual boost::asio::awaitable<void> close() = 0;
};

// True when the error is a failure of the SSH transport of the connection
// (not a refusal by the server and not a failure of the command).
bool is_transport_failure(const base::Error& error) noexcept;

}  // namespace fernquill::ssh
