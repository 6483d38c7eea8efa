#include "ssh/exec/native_command_channel.h"

#include <algorithm>
#include <string>

namespace fernquill::ssh {

namespace {

ChannelMessage message_of(ChannelMessage::Kind kind) {
  ChannelMessage message;
  message.kind = kind;
  return message;
}

}  // namespace

NativeCommandChannel::NativeCommandChannel(std::unique_ptr<NativeChannel> channel)
    : channel_(std::move(channel)), buffer_(kReadSize) {}

bool NativeCommandChannel::usable() const {
  return session()->alive() && session()->channel_valid(channel_->raw());
}

base::Error NativeCommandChannel::session_gone() const {
  base::Error error("the SSH connection was closed");
  error.mark(base::ErrorMark::connection_failure);
  return error;
}

std::uint32_t NativeCommandChannel::send_window() {
  return usable() ? ssh_channel_window_size(channel_->raw()) : 0;
}

// The largest packet OpenSSH offers for session channels; libssh splits
// larger writes itself, this only keeps each of our messages within it.
std::uint32_t NativeCommandChannel::max_packet() { return 32768; }

boost::asio::awaitable<void> NativeCommandChannel::send_data(std::span<const char> bytes) {
  while (!bytes.empty()) {
    if (!usable()) throw base::Error::wrap("writing to the SSH channel", session_gone());
    const int n = ssh_channel_write(channel_->raw(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    session()->note_output();
    if (n == SSH_ERROR) {
      base::Error error = base::Error::wrap("writing to the SSH channel", base::Error(session()->last_error()));
      if (!session()->alive()) error.mark(base::ErrorMark::connection_failure);
      throw error;
    }
    if (n == 0) {
      co_await session()->wait_progress();
      continue;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

boost::asio::awaitable<void> NativeCommandChannel::wait_window_change() {
  if (!usable()) throw base::Error::wrap("writing to the SSH channel", session_gone());
  co_await session()->wait_progress();
}

boost::asio::awaitable<void> NativeCommandChannel::send_eof() {
  if (!usable()) throw base::Error::wrap("closing the command's input", session_gone());
  if (ssh_channel_send_eof(channel_->raw()) == SSH_ERROR) {
    base::Error error = base::Error::wrap("closing the command's input", base::Error(session()->last_error()));
    if (!session()->alive()) error.mark(base::ErrorMark::connection_failure);
    throw error;
  }
  session()->note_output();
  co_return;
}

void NativeCommandChannel::send_pty_request(std::uint32_t columns, std::uint32_t rows) {
  if (!usable()) throw session_gone();
  columns_ = columns;
  rows_ = rows;
  pending_ = Pending::pty;
}

void NativeCommandChannel::send_exec(std::string_view command) {
  if (!usable()) throw session_gone();
  exec_command_.assign(command);
  pending_ = Pending::exec;
}

bool NativeCommandChannel::send_signal(std::string_view name) {
  // libssh keeps one request at a time: a signal sent while the exec reply
  // is outstanding would take that reply as its own.
  if (pending_ != Pending::none || !usable()) return false;
  const std::string signal(name);
  const int rc = ssh_channel_request_send_signal(channel_->raw(), signal.c_str());
  session()->note_output();
  return rc == SSH_OK;
}

std::optional<ChannelMessage> NativeCommandChannel::poll_pending() {
  if (pending_ == Pending::none) return std::nullopt;
  ssh_channel raw = channel_->raw();
  // The first call sends the request; later calls look for its reply.
  const int rc = pending_ == Pending::pty
                     ? ssh_channel_request_pty_size(raw, "xterm", static_cast<int>(columns_), static_cast<int>(rows_))
                     : ssh_channel_request_exec(raw, exec_command_.c_str());
  session()->note_output();
  if (rc == SSH_AGAIN) return std::nullopt;
  pending_ = Pending::none;
  if (rc == SSH_OK) return message_of(ChannelMessage::Kind::request_success);
  if (!session()->alive()) {
    ChannelMessage failed = message_of(ChannelMessage::Kind::session_failure);
    failed.failure = session_gone();
    end_reported_ = true;
    return failed;
  }
  return message_of(ChannelMessage::Kind::request_failure);
}

std::optional<ChannelMessage> NativeCommandChannel::poll_message() {
  if (end_reported_) return std::nullopt;
  if (!session()->alive()) {
    end_reported_ = true;
    ChannelMessage failed = message_of(ChannelMessage::Kind::session_failure);
    failed.failure = session_gone();
    return failed;
  }
  ssh_channel raw = channel_->raw();
  if (!session()->channel_valid(raw)) {
    end_reported_ = true;
    return message_of(ChannelMessage::Kind::stream_end);
  }
  if (auto reply = poll_pending()) return reply;
  if (end_reported_) return std::nullopt;

  for (const int stream : {0, 1}) {
    if (auto message = next_data(stream)) return message;
  }
  if (const auto status = channel_->exit_status(); status && status != status_reported_) {
    status_reported_ = status;
    ChannelMessage exited = message_of(ChannelMessage::Kind::exit_status);
    exited.exit_status = static_cast<std::uint32_t>(*status);
    return exited;
  }
  if (auto name = channel_->exit_signal(); name && name != signal_reported_) {
    signal_reported_ = name;
    ChannelMessage signalled = message_of(ChannelMessage::Kind::exit_signal);
    signalled.signal = std::move(*name);
    return signalled;
  }
  if (!eof_reported_ && ssh_channel_is_eof(raw) != 0) {
    eof_reported_ = true;
    return message_of(ChannelMessage::Kind::eof);
  }
  if (!close_reported_ && ssh_channel_is_closed(raw) != 0) {
    close_reported_ = true;
    return message_of(ChannelMessage::Kind::close);
  }
  return std::nullopt;
}

std::optional<ChannelMessage> NativeCommandChannel::next_data(int stream) {
  const auto index = static_cast<std::size_t>(stream);
  std::string& drained = drained_[index];
  if (drained_at_[index] >= drained.size()) {
    drained.clear();
    drained_at_[index] = 0;
    ssh_channel raw = channel_->raw();
    for (;;) {
      const int n = ssh_channel_read_nonblocking(raw, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()),
                                                 stream);
      session()->note_output();  // reading may have sent a window adjustment
      if (n == SSH_ERROR) {
        end_reported_ = true;
        ChannelMessage failed = message_of(ChannelMessage::Kind::session_failure);
        base::Error error = base::Error::wrap("reading from the SSH channel", base::Error(session()->last_error()));
        error.mark(base::ErrorMark::connection_failure);
        failed.failure = std::move(error);
        return failed;
      }
      if (n <= 0) break;
      drained.append(buffer_.data(), static_cast<std::size_t>(n));
      // libssh holds nothing more, or data keeps arriving while we read: a
      // bounded take is enough, the rest waits for the next turn.
      if (static_cast<std::size_t>(n) < buffer_.size() || drained.size() >= kDrainLimit) break;
    }
    if (drained.empty()) return std::nullopt;
  }
  const std::size_t piece = std::min(kReadSize, drained.size() - drained_at_[index]);
  ChannelMessage data = message_of(stream != 0 ? ChannelMessage::Kind::extended_data : ChannelMessage::Kind::data);
  data.data_type = static_cast<std::uint32_t>(stream);
  data.bytes.assign(drained, drained_at_[index], piece);
  drained_at_[index] += piece;
  return data;
}

boost::asio::awaitable<void> NativeCommandChannel::wait_activity() {
  // A dead session wakes nobody any more: report at once instead.
  if (!usable()) co_return;
  co_await session()->wait_progress();
}

boost::asio::awaitable<void> NativeCommandChannel::close() {
  co_await channel_->close();
}

}  // namespace fernquill::ssh
