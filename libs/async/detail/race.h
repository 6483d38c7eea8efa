#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernquill::async::detail {

// Runs `op` and `stop` side by side on the awaiting coroutine's executor.
// When `stop` finishes first without error, `op` is cancelled and waited for,
// its outcome (even a late success) is dropped, and `stopped()` is thrown.
// Otherwise `stop` is cancelled and `op`'s outcome is returned. Cancelling
// the awaiting coroutine cancels both.
//
// Every wait inside `op` must honour cancellation, or the stop only takes
// effect once `op` ends by itself.
template <typename T, typename Stopped>
boost::asio::awaitable<T> race(boost::asio::awaitable<T> op, boost::asio::awaitable<void> stop, Stopped stopped) {
  namespace x = boost::asio::experimental;
  auto executor = co_await boost::asio::this_coro::executor;
  auto group = x::make_parallel_group(boost::asio::co_spawn(executor, std::move(op), boost::asio::deferred),
                                      boost::asio::co_spawn(executor, std::move(stop), boost::asio::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, op_error, stop_error] = co_await group.async_wait(x::wait_for_one(), boost::asio::use_awaitable);
    if (order[0] == 1 && !stop_error) throw stopped();
    if (op_error) std::rethrow_exception(op_error);
  } else {
    auto [order, op_error, value, stop_error] =
        co_await group.async_wait(x::wait_for_one(), boost::asio::use_awaitable);
    if (order[0] == 1 && !stop_error) throw stopped();
    if (op_error) std::rethrow_exception(op_error);
    co_return std::move(value);
  }
}

}  // namespace fernquill::async::detail
