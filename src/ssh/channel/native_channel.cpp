#include "ssh/channel/native_channel.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "async/timeout.h"
#include "base/error.h"

namespace fernquill::ssh {
void NativeChannel::release_channel(ssh_channel channel, State& state) {
  // libssh keeps a channel it was asked to free until the peer's close
  // arrives, and would still call our callbacks for it: detach them first.
  ssh_remove_channel_callbacks(channel, &state.callbacks);
  if (ssh_channel_is_open(channel) != 0) ssh_channel_close(channel);
  ssh_channel_free(channel);
}

NativeChannel::NativeChannel(std::shared_ptr<NativeSession> session, ssh_channel channel)
    : session_(std::move(session)), channel_(channel), state_(std::make_shared<State>()) {
  ssh_callbacks_init(&state_->callbacks);
  // Only the exit reports go through callbacks; data stays in libssh's
  // buffers until read, which keeps the window (and memory) bounded.
  state_->callbacks.userdata = state_.get();
  state_->callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* userdata) {
    static_cast<State*>(userdata)->exit_status = status;
  };
  state_->callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* signal, int, const char*,
                                                      const char*, void* userdata) {
    static_cast<State*>(userdata)->exit_signal = signal != nullptr ? signal : "";
  };
  ssh_set_channel_callbacks(channel_, &state_->callbacks);
  session_->register_channel(channel_);
}

NativeChannel::~NativeChannel() {
  // Freeing happens on the strand, never inside a libssh callback.
  asio::post(session_->strand(), [session = session_, channel = channel_, state = state_] {
    if (!session->channel_valid(channel)) return;
    session->forget_channel(channel);
    release_channel(channel, *state);
    session->note_output();
  });
}

bool NativeChannel::usable() const { return session_->alive() && session_->channel_valid(channel_); }

void NativeChannel::fail(std::string_view context) const {
  if (!session_->alive()) throw base::Error::wrap(std::string(context), base::Error("the SSH connection was closed"));
  throw base::Error::wrap(std::string(context), base::Error(session_->last_error()));
}

asio::awaitable<std::unique_ptr<NativeChannel>> NativeChannel::open_session(std::shared_ptr<NativeSession> session) {
  ssh_channel raw = ssh_channel_new(session->handle());
  if (raw == nullptr) {
    throw base::Error::wrap("opening native SSH session channel", base::Error(session->last_error()));
  }
  std::unique_ptr<NativeChannel> channel(new NativeChannel(session, raw));
  const std::function<int()> open = [raw] { return ssh_channel_open_session(raw); };
  const int rc = co_await session->retry(open);
  if (rc != SSH_OK) {
    if (session->alive()) {
      // The transport is fine: the server answered with an open failure.
      throw base::Error::wrap("opening native SSH session channel",
                              base::Error(session->last_error(), base::ErrorKind::permission_denied));
    }
    base::Error error = base::Error::wrap("opening native SSH session channel",
                                          base::Error("the SSH connection was closed"));
    error.mark(base::ErrorMark::connection_failure);
    throw error;
  }
  co_return channel;
}

asio::awaitable<std::unique_ptr<NativeChannel>> NativeChannel::open_direct_tcpip(
    std::shared_ptr<NativeSession> session, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port) {
  ssh_channel raw = ssh_channel_new(session->handle());
  if (raw == nullptr) {
    throw base::Error::wrap("opening native SSH direct-tcpip channel", base::Error(session->last_error()));
  }
  std::unique_ptr<NativeChannel> channel(new NativeChannel(session, raw));
  const std::function<int()> open = [raw, &host, port, &originator, originator_port] {
    return ssh_channel_open_forward(raw, host.c_str(), port, originator.c_str(), originator_port);
  };
  const int rc = co_await session->retry(open);
  if (rc != SSH_OK) {
    const bool refused = session->alive();
    base::Error error = base::Error::wrap(
        "opening native SSH direct-tcpip channel",
        refused ? base::Error(session->last_error(), base::ErrorKind::permission_denied)
                : base::Error("the SSH connection was closed"));
    if (!refused) error.mark(base::ErrorMark::connection_failure);
    throw error;
  }
  co_return channel;
}

asio::awaitable<std::size_t> NativeChannel::read_stream(std::span<char> buffer) {
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1U << 30));
  for (;;) {
    if (!usable()) co_return 0;
    const int n = ssh_channel_read_nonblocking(channel_, buffer.data(), size, 0);
    session_->note_output();
    if (n == SSH_ERROR) fail("reading from the SSH channel");
    if (n > 0) co_return static_cast<std::size_t>(n);
    if (ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0) co_return 0;
    co_await session_->wait_progress();
  }
}

asio::awaitable<void> NativeChannel::exec(std::string_view command) {
  const std::string text(command);
  const std::function<int()> request = [this, &text] {
    return usable() ? ssh_channel_request_exec(channel_, text.c_str()) : SSH_ERROR;
  };
  const int rc = co_await session_->retry(request);
  if (rc != SSH_OK) fail("starting the remote command");
}

asio::awaitable<NativeChannel::SubsystemReply> NativeChannel::request_subsystem(std::string_view name) {
  const std::string text(name);
  const std::function<int()> request = [this, &text] {
    return usable() ? ssh_channel_request_subsystem(channel_, text.c_str()) : SSH_ERROR;
  };
  const int rc = co_await session_->retry(request);
  if (rc == SSH_OK) co_return SubsystemReply::started;
  if (!session_->alive()) co_return SubsystemReply::session_ended;
  if (!session_->channel_valid(channel_) || ssh_channel_is_closed(channel_) != 0 || ssh_channel_is_eof(channel_) != 0) {
    co_return SubsystemReply::channel_closed;
  }
  co_return SubsystemReply::refused;
}

asio::awaitable<ChannelRead> NativeChannel::read_some(std::span<char> buffer) {
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1U << 30));
  for (;;) {
    if (!usable()) fail("reading from the SSH channel");
    for (const int is_stderr : {0, 1}) {
      const int n = ssh_channel_read_nonblocking(channel_, buffer.data(), size, is_stderr);
      session_->note_output();  // reading may have sent a window adjustment
      if (n == SSH_ERROR) fail("reading from the SSH channel");
      if (n > 0) co_return ChannelRead{static_cast<std::size_t>(n), is_stderr == 1, false};
    }
    if (ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0) co_return ChannelRead{0, false, true};
    co_await session_->wait_progress();
  }
}

asio::awaitable<void> NativeChannel::write(std::span<const char> data) {
  while (!data.empty()) {
    if (!usable()) fail("writing to the SSH channel");
    const std::uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0) {
      co_await session_->wait_progress();
      continue;
    }
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>({data.size(), window, 32768}));
    const int n = ssh_channel_write(channel_, data.data(), chunk);
    session_->note_output();
    if (n == SSH_ERROR) fail("writing to the SSH channel");
    if (n == 0) {
      co_await session_->wait_progress();
      continue;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

asio::awaitable<void> NativeChannel::send_eof() {
  if (!usable()) co_return;
  if (ssh_channel_send_eof(channel_) == SSH_ERROR) fail("closing the command's input");
  session_->note_output();
}

asio::awaitable<void> NativeChannel::wait_exit() {
  while (usable() && !state_->exit_status && !state_->exit_signal && ssh_channel_is_closed(channel_) == 0) {
    co_await session_->wait_progress();
  }
}

asio::awaitable<void> NativeChannel::close() {
  if (!session_->channel_valid(channel_)) {
    slot_.release();
    co_return;
  }
  // The budget slot is given back only once the server has closed its side
  // too: until then the server still counts the channel against its limit.
  if (session_->alive() && ssh_channel_is_open(channel_) != 0) {
    ssh_channel_close(channel_);
    session_->note_output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (session_->alive() && session_->channel_valid(channel_) && ssh_channel_is_closed(channel_) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      auto waiting = session_->wait_progress();
      co_await async::within(std::move(waiting), std::chrono::milliseconds(500));
    }
  }
  if (session_->channel_valid(channel_)) {
    session_->forget_channel(channel_);
    release_channel(channel_, *state_);
    session_->note_output();
  }
  slot_.release();
}

}  // namespace fernquill::ssh
