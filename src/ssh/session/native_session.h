#pragma once

// One libssh client session in non-blocking mode, owned by one strand.
//
// Every libssh call for the session and its channels runs on strand(). The
// session watches its socket with the reactor: on each wake-up it lets libssh
// process what arrived (ssh_event_dopoll), then wakes every coroutine that
// waits for progress; those retry their non-blocking call. While libssh holds
// unsent data the socket is also watched for writability, so output and
// disconnect messages are never stalled.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ssh/libssh.h"

namespace fernquill::ssh {

namespace asio = boost::asio;

class NativeSession : public std::enable_shared_from_this<NativeSession> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // A new, unconnected session in non-blocking mode with the settings that
  // must always hold (no ~/.ssh/config processing, no Nagle).
  static std::shared_ptr<NativeSession> create(const asio::any_io_executor& executor);

  ~NativeSession();
  NativeSession(const NativeSession&) = delete;
  NativeSession& operator=(const NativeSession&) = delete;

  const Strand& strand() const noexcept { return strand_; }

  // The rest must be called on strand().

  ssh_session handle() const noexcept { return session_; }

  // Hands a connected socket to libssh; from now on libssh owns the
  // descriptor and closes it when the session is freed.
  void attach_socket(int fd);

  // Coroutines here take callables by reference: GCC 12 destroys temporaries
  // of a co_await expression wrongly, so callers pass named objects.
  //
  // Runs `attempt` until it returns something other than `again` (SSH_AGAIN,
  // or SSH_AUTH_AGAIN for the authentication calls, which differ), waiting
  // for progress in between.
  // Cancellation of the awaiting coroutine ends the wait with
  // operation_aborted.
  asio::awaitable<int> retry(const std::function<int()>& attempt, int again = SSH_AGAIN);

  // Waits until the next wake-up of the session.
  asio::awaitable<void> wait_progress();

  // Call after any libssh call that may have queued output.
  void note_output();

  // Runs a blocking libssh call on a worker thread while the session is set
  // aside: no wake-up touches it until the call returns. Used for the agent
  // login, which blocks on the agent socket. The call is not cancellable; it
  // is bounded by the session's own timeout (SSH_OPTIONS_TIMEOUT).
  asio::awaitable<int> run_blocking(const std::function<int()>& call);

  // The SSH handshake (identification, key exchange), without the host-key
  // decision, which the caller takes afterwards.
  asio::awaitable<void> handshake();

  // Sends a disconnect message with `description` (reason 11, by
  // application), flushes it for at most `limit` and marks the session dead.
  // Never fails.
  asio::awaitable<void> disconnect(std::string_view description,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5));

  // False once the peer went away, an I/O error happened or disconnect ran.
  // Safe to read from any thread.
  bool alive() const noexcept { return alive_.load(std::memory_order_acquire); }
  // libssh's last error text for this session.
  std::string last_error() const;

  // Channels register so that a disconnect (which frees them inside libssh)
  // can be seen by their owners.
  void register_channel(ssh_channel channel) { channels_.insert(channel); }
  void forget_channel(ssh_channel channel) { channels_.erase(channel); }
  bool channel_valid(ssh_channel channel) const { return channels_.count(channel) != 0; }

 private:
  explicit NativeSession(const asio::any_io_executor& executor);

  void on_wake();
  void arm_read();
  void arm_write();
  void arm(asio::posix::stream_descriptor::wait_type direction, bool& armed);
  void mark_dead();

  Strand strand_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  bool event_attached_ = false;
  asio::posix::stream_descriptor socket_;
  asio::steady_timer progress_;
  bool read_armed_ = false;
  bool write_armed_ = false;
  std::atomic<bool> alive_{true};
  bool borrowed_ = false;
  std::unordered_set<ssh_channel> channels_;
};

}  // namespace fernquill::ssh
