#pragma once

#include <chrono>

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

}  // namespace fernquill::async
