#include "ssh/session/native_session.h"

#include <sys/ioctl.h>

#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"

namespace fernquill::ssh {
namespace {

void libssh_init_once() {
  static const bool initialised = [] {
    ssh_init();
    return true;
  }();
  (void)initialised;
}

}  // namespace

std::shared_ptr<NativeSession> NativeSession::create(const asio::any_io_executor& executor) {
  return std::shared_ptr<NativeSession>(new NativeSession(executor));
}

NativeSession::NativeSession(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)), socket_(strand_), progress_(strand_) {
  libssh_init_once();
  session_ = ssh_new();
  if (session_ == nullptr) throw base::Error("could not allocate an SSH session");
  int no = 0;
  int yes = 1;
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session_, SSH_OPTIONS_NODELAY, &yes);
  ssh_set_blocking(session_, 0);
  progress_.expires_at(asio::steady_timer::time_point::max());
}

NativeSession::~NativeSession() {
  // libssh owns the descriptor: take it back from the reactor first, so that
  // it is closed once, by ssh_free.
  if (socket_.is_open()) socket_.release();
  if (event_ != nullptr) {
    if (event_attached_) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  ssh_free(session_);
}

void NativeSession::attach_socket(int fd) {
  ssh_options_set(session_, SSH_OPTIONS_FD, &fd);
  socket_.assign(fd);
  event_ = ssh_event_new();
  if (event_ == nullptr) throw base::Error("could not allocate an SSH event");
}

std::string NativeSession::last_error() const { return ssh_get_error(session_); }

void NativeSession::arm_read() { arm(asio::posix::stream_descriptor::wait_read, read_armed_); }

void NativeSession::arm_write() { arm(asio::posix::stream_descriptor::wait_write, write_armed_); }

// One pending readiness wait per direction; its completion wakes the session.
void NativeSession::arm(asio::posix::stream_descriptor::wait_type direction, bool& armed) {
  if (armed || borrowed_ || !alive_ || !socket_.is_open()) return;
  armed = true;
  socket_.async_wait(direction, [weak = weak_from_this(), &armed](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self) return;
    armed = false;
    if (ec == asio::error::operation_aborted) return;
    self->on_wake();
  });
}

void NativeSession::note_output() {
  if (!alive_) return;
  if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) arm_write();
  arm_read();
}

void NativeSession::mark_dead() {
  alive_ = false;
  progress_.cancel();
}

void NativeSession::on_wake() {
  if (borrowed_) return;
  if (alive_ && event_attached_) {
    // libssh takes only a few KiB from the socket per poll. While more has
    // arrived, poll again (up to a bound that keeps the strand fair), so that
    // a burst costs one wake-up rather than one reactor round per few KiB.
    constexpr int max_polls = 64;
    for (int polls = 0; polls < max_polls; ++polls) {
      if (ssh_event_dopoll(event_, 0) == SSH_ERROR || ssh_is_connected(session_) == 0) {
        mark_dead();
        break;
      }
      int waiting = 0;
      if (::ioctl(socket_.native_handle(), FIONREAD, &waiting) != 0 || waiting <= 0) break;
    }
  }
  // Wake every waiter; each retries its own call.
  progress_.cancel();
  note_output();
}

asio::awaitable<void> NativeSession::wait_progress() {
  boost::system::error_code ec;
  co_await progress_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

asio::awaitable<int> NativeSession::retry(const std::function<int()>& attempt, int again) {
  for (;;) {
    const int rc = attempt();
    note_output();
    if (rc != again) co_return rc;
    if (!alive_) co_return SSH_ERROR;
    co_await wait_progress();
  }
}

asio::awaitable<int> NativeSession::run_blocking(const std::function<int()>& call) {
  struct Shared {
    explicit Shared(const Strand& strand) : done(strand, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    int result = SSH_ERROR;
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>(strand_);
  borrowed_ = true;
  socket_.cancel();
  ssh_set_blocking(session_, 1);
  std::thread([self = shared_from_this(), shared, call] {
    const int result = call();
    asio::post(self->strand_, [shared, result] {
      shared->result = result;
      shared->finished = true;
      shared->done.cancel();
    });
  }).detach();
  // The session must not be touched or freed while the worker uses it, so
  // this wait outlasts a cancellation of the awaiting coroutine.
  while (!shared->finished) {
    boost::system::error_code ignored;
    co_await shared->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  ssh_set_blocking(session_, 0);
  borrowed_ = false;
  note_output();
  co_return shared->result;
}

asio::awaitable<void> NativeSession::handshake() {
  const std::function<int()> connect = [this] {
    const int result = ssh_connect(session_);
    // The poll handle exists once connect has started.
    if (!event_attached_ && event_ != nullptr && result != SSH_ERROR) {
      event_attached_ = ssh_event_add_session(event_, session_) == SSH_OK;
    }
    return result;
  };
  const int rc = co_await retry(connect);
  if (rc != SSH_OK) throw base::Error(last_error());
}

asio::awaitable<void> NativeSession::disconnect(std::string_view description, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  if (!alive_) co_return;
  const std::string text(description);
  ssh_session_set_disconnect_message(session_, text.c_str());
  // libssh frees every channel of the session here; their owners see it
  // through channel_valid().
  channels_.clear();
  ssh_disconnect(session_);
  alive_ = false;
  // Give the queued disconnect message a bounded chance to leave.
  asio::steady_timer limit_timer(strand_, limit);
  auto flush = [this]() -> asio::awaitable<void> {
    while (socket_.is_open() && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
      co_await socket_.async_wait(asio::posix::stream_descriptor::wait_write, asio::use_awaitable);
      if (event_attached_) ssh_event_dopoll(event_, 0);
    }
  };
  try {
    co_await (flush() || limit_timer.async_wait(asio::use_awaitable));
  } catch (const std::exception&) {
    // Disconnecting never fails: a peer that went away has nothing to flush.
  }
  progress_.cancel();
}

}  // namespace fernquill::ssh
