#pragma once

// The command channel over a NativeChannel (libssh). libssh keeps data in
// its buffers until read, so nothing is read ahead of the pump: the SSH
// window stays closed while the pump is not reading. Every read reopens the
// window to its full size however much is still buffered, so each read takes
// all that libssh holds for the stream and hands it out in pieces; only then
// is libssh read again. That keeps libssh's buffer within one window. Runs on
// the session's strand only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/channel/native_channel.h"
#include "ssh/exec/command_channel.h"

namespace fernquill::ssh {

class NativeCommandChannel final : public CommandChannel {
 public:
  // The most one data message carries out of libssh's buffer.
  static constexpr std::size_t kReadSize = 256 * 1024;
  // The most taken out of libssh for one stream at a time (above one window).
  static constexpr std::size_t kDrainLimit = 2 * 1024 * 1024;

  explicit NativeCommandChannel(std::unique_ptr<NativeChannel> channel);

  std::uint32_t send_window() override;
  std::uint32_t max_packet() override;
  boost::asio::awaitable<void> send_data(std::span<const char> bytes) override;
  boost::asio::awaitable<void> wait_window_change() override;
  boost::asio::awaitable<void> send_eof() override;

  void send_pty_request(std::uint32_t columns, std::uint32_t rows) override;
  void send_exec(std::string_view command) override;
  bool send_signal(std::string_view name) override;
  std::optional<ChannelMessage> poll_message() override;
  boost::asio::awaitable<void> wait_activity() override;
  boost::asio::awaitable<void> close() override;

  const std::shared_ptr<NativeSession>& session() const noexcept { return channel_->session(); }

 private:
  enum class Pending { none, pty, exec };

  bool usable() const;
  base::Error session_gone() const;
  // Moves the pending request on; a reply when one came.
  std::optional<ChannelMessage> poll_pending();
  // The next piece of `stream`'s output: what was drained before, else all
  // that libssh holds now. Nothing when there is none; a failure message
  // when reading failed.
  std::optional<ChannelMessage> next_data(int stream);

  std::unique_ptr<NativeChannel> channel_;
  Pending pending_ = Pending::none;
  std::uint32_t columns_ = 0;
  std::uint32_t rows_ = 0;
  std::string exec_command_;
  std::vector<char> buffer_;
  std::array<std::string, 2> drained_;          // per stream: bytes taken out of libssh
  std::array<std::size_t, 2> drained_at_{};     // per stream: how much of them was handed out
  std::optional<int> status_reported_;
  std::optional<std::string> signal_reported_;
  bool eof_reported_ = false;
  bool close_reported_ = false;
  bool end_reported_ = false;
};

}  // namespace fernquill::ssh
