#pragma once

// The stop signal of one running command: a cancellation token that is a
// child of the tool call's own token (cancelling the call stops the command,
// stopping the command leaves the call alone) and a cause recorded once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation.h"

namespace fernquill::ssh {

// Why a command was stopped. The codes travel as one byte; `none` (8) is
// what a reader gets from a handle that is not stopped.
enum class StopCause : std::uint8_t {
  timeout = 0,        // the command's own local deadline
  cancelled = 1,      // the tool call was cancelled; also a caller's runtime ending
  interrupted = 2,    // the interrupt tool
  shutdown = 3,       // the process-wide runtime shut down
  revoked = 4,        // access to the server was revoked
  frozen = 5,         // the caller was frozen
  lease_expired = 6,  // the device's access lease ran out
  locked = 7,         // the device was locked
  none = 8,
};

// The snake_case name used in termination records ("timeout", "interrupted",
// ...); "none" for StopCause::none.
std::string_view stop_cause_name(StopCause cause) noexcept;
std::optional<StopCause> stop_cause_from_code(std::uint8_t code) noexcept;

class StopHandle {
 public:
  // A handle whose token is a child of `parent` (a token that is never
  // cancelled when the command has no call above it).
  explicit StopHandle(StopCause fallback = StopCause::cancelled,
                      async::CancellationToken parent = async::CancellationToken());
  static std::shared_ptr<StopHandle> make(StopCause fallback = StopCause::cancelled,
                                          async::CancellationToken parent = async::CancellationToken()) {
    return std::make_shared<StopHandle>(fallback, std::move(parent));
  }

  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

  // The token is cancelled: by stop() or through the parent.
  bool is_stopped() const noexcept;

  // Records `cause` unless one is recorded, then cancels the token.
  void stop(StopCause cause) noexcept;
  // Records `cause` unless one is recorded; true when this call recorded it.
  bool record_cause(StopCause cause) noexcept;
  // Cancels the token without recording anything.
  void cancel() noexcept { source_.cancel(); }
  // When the token is cancelled and no cause is recorded yet, records the
  // fallback cause (a stopper does this before recording its own).
  void record_fallback_if_stopped() noexcept;

  // The recorded cause; none while the token is not cancelled. Reading a
  // cancelled handle without a cause records the fallback first.
  StopCause cause() noexcept;
  StopCause fallback() const noexcept { return fallback_; }

  // Completes once the token is cancelled (at once when it already is); the
  // wait honours the awaiting coroutine's cancellation.
  boost::asio::awaitable<void> stopped() const;

 private:
  static constexpr std::uint8_t kUnset = 0xFF;

  async::CancellationSource source_;
  async::CancellationToken parent_;
  StopCause fallback_;
  std::atomic<std::uint8_t> cause_{kUnset};
};

using StopHandlePtr = std::shared_ptr<StopHandle>;

// Completes when the handle is stopped; with no handle it never completes.
boost::asio::awaitable<void> stop_requested_or_never(StopHandlePtr handle);

// 8 (none) for no handle or a handle that is not stopped, else its cause.
StopCause stop_cause_of(const StopHandlePtr& handle) noexcept;

}  // namespace fernquill::ssh
