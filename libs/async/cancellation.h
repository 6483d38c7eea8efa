#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/detail/race.h"
#include "async/errors.h"

namespace fernquill::async {

// Cancellation that any thread may trigger and any number of coroutines may
// observe. A CancellationSource cancels once; its tokens see it.
//
// Inside a coroutine, cancellation travels the Asio way: through the
// per-operation cancellation slot that every wait of this library honours.
// with_cancellation() connects a token to that path.

class CancellationToken {
 public:
  struct State;

  // A token that is never cancelled.
  CancellationToken();

  bool is_cancelled() const noexcept;
  // Completes once the token is cancelled (at once if it already is). The
  // wait itself honours the awaiting coroutine's cancellation.
  boost::asio::awaitable<void> wait() const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class CancellationSource {
 public:
  CancellationSource();

  // Thread-safe and idempotent.
  void cancel() noexcept;
  bool is_cancelled() const noexcept;
  CancellationToken token() const { return CancellationToken(state_); }

 private:
  std::shared_ptr<CancellationToken::State> state_;
};

// Runs `op` until it ends or `token` is cancelled. On cancellation every wait
// inside `op` is cancelled, `op` is waited for, and cancelled_error() is
// thrown. A token cancelled beforehand stops `op` before it starts.
template <typename T>
boost::asio::awaitable<T> with_cancellation(boost::asio::awaitable<T> op, CancellationToken token) {
  if (token.is_cancelled()) throw cancelled_error();
  co_return co_await detail::race(std::move(op), token.wait(), [] { return cancelled_error(); });
}

}  // namespace fernquill::async
