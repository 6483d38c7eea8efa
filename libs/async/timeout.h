#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/detail/race.h"
#include "async/errors.h"

namespace fernquill::async {

using Duration = std::chrono::steady_clock::duration;

// Waits `duration` on the awaiting coroutine's executor; a cancelled wait
// throws cancelled_error().
boost::asio::awaitable<void> sleep_for(Duration duration);

// Runs `op` for at most `limit`. When the limit passes first, `op` is
// cancelled, its outcome is dropped (a guard or permit it obtained meanwhile
// is released) and timeout_error(limit) is thrown. Cancelling the caller
// cancels `op` as well.
template <typename T>
boost::asio::awaitable<T> with_timeout(boost::asio::awaitable<T> op, Duration limit) {
  return detail::race(std::move(op), sleep_for(limit), [limit] { return timeout_error(limit); });
}

namespace detail {
struct LimitPassed {};
}  // namespace detail

// Runs `op` for at most `limit`: its result, or nothing when the limit passed
// first (`op` is then cancelled and its outcome dropped). A failure of `op`
// ends the wait at once and is rethrown. For callers whose own message names
// the limit.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> op, Duration limit) {
  try {
    auto racing = detail::race(std::move(op), sleep_for(limit), [] { return detail::LimitPassed{}; });
    co_return co_await std::move(racing);
  } catch (const detail::LimitPassed&) {
    co_return std::nullopt;
  }
}

// The same for work without a result: true when it finished in time.
inline boost::asio::awaitable<bool> within(boost::asio::awaitable<void> op, Duration limit) {
  try {
    auto racing = detail::race(std::move(op), sleep_for(limit), [] { return detail::LimitPassed{}; });
    co_await std::move(racing);
    co_return true;
  } catch (const detail::LimitPassed&) {
    co_return false;
  }
}

}  // namespace fernquill::async
