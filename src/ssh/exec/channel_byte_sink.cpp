#include "ssh/exec/channel_byte_sink.h"

#include <algorithm>

#include "base/error.h"

namespace fernquill::ssh {

boost::asio::awaitable<std::size_t> ChannelByteSink::write_some(std::span<const char> bytes) {
  if (shut_down_) throw base::Error("the channel's input is already closed", base::ErrorKind::invalid_input);
  if (bytes.empty()) throw base::Error("cannot send empty buffer", base::ErrorKind::invalid_input);
  for (;;) {
    const std::uint32_t window = port_.send_window();
    if (window == 0) {
      // No polling: the session reports the peer's window adjustments.
      co_await port_.wait_window_change();
      continue;
    }
    const std::size_t n = std::min<std::size_t>(
        {bytes.size(), window, std::max<std::uint32_t>(port_.max_packet(), 1), kMessageLimit});
    auto sending = port_.send_data(bytes.first(n));
    co_await std::move(sending);
    co_return n;
  }
}

boost::asio::awaitable<void> ChannelByteSink::write_all(std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto writing = write_some(bytes);
    const std::size_t n = co_await std::move(writing);
    bytes = bytes.subspan(n);
  }
}

boost::asio::awaitable<void> ChannelByteSink::shutdown() {
  if (shut_down_) co_return;
  shut_down_ = true;
  co_await port_.send_eof();
}

}  // namespace fernquill::ssh
