#pragma once

// Writes a byte stream into an SSH channel as data messages that respect the
// peer's window and packet size, so the writer gets back-pressure from the
// server without knowing about SSH flow control. Used by one task at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "ssh/exec/command_channel.h"

namespace fernquill::ssh {

class ChannelByteSink {
 public:
  // At most this much goes into one message.
  static constexpr std::uint32_t kMessageLimit = 1'048'528;

  explicit ChannelByteSink(ChannelSinkPort& port) : port_(port) {}

  // Takes at least one byte of `bytes` and returns how many; waits while the
  // window is 0. An empty slice fails with "cannot send empty buffer"
  // (channel_sink_poll_write).
  boost::asio::awaitable<std::size_t> write_some(std::span<const char> bytes);
  // Writes all of `bytes` (several messages when needed).
  boost::asio::awaitable<void> write_all(std::span<const char> bytes);
  // Sends EOF after the last message; the sink takes no more writes.
  boost::asio::awaitable<void> shutdown();

  bool is_shut_down() const noexcept { return shut_down_; }

 private:
  ChannelSinkPort& port_;
  bool shut_down_ = false;
};

}  // namespace fernquill::ssh
