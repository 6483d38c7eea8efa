#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernquill::ssh {

namespace deadline_detail {

struct Done {};

// Turns a failure into a value, so that a race ends on it instead of waiting
// for the other side.
template <typename T>
boost::asio::awaitable<std::pair<std::optional<T>, std::exception_ptr>> settle(boost::asio::awaitable<T> work) {
  try {
    T value = co_await std::move(work);
    co_return std::pair<std::optional<T>, std::exception_ptr>{std::move(value), nullptr};
  } catch (...) {
    co_return std::pair<std::optional<T>, std::exception_ptr>{std::nullopt, std::current_exception()};
  }
}

inline boost::asio::awaitable<std::pair<std::optional<Done>, std::exception_ptr>> settle(
    boost::asio::awaitable<void> work) {
  try {
    co_await std::move(work);
    co_return std::pair<std::optional<Done>, std::exception_ptr>{Done{}, nullptr};
  } catch (...) {
    co_return std::pair<std::optional<Done>, std::exception_ptr>{std::nullopt, std::current_exception()};
  }
}

template <typename R>
boost::asio::awaitable<std::optional<R>> race(
    boost::asio::awaitable<std::pair<std::optional<R>, std::exception_ptr>> settled, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // Named operands: GCC 12 mishandles temporaries inside co_await expressions.
  auto expiry = timer.async_wait(boost::asio::use_awaitable);
  auto both = std::move(settled) || std::move(expiry);
  auto outcome = co_await std::move(both);
  if (outcome.index() != 0) co_return std::nullopt;
  auto& [value, failure] = std::get<0>(outcome);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(value);
}

}  // namespace deadline_detail

// Runs `work` with a time limit: its result, or nothing when the limit
// passed first (the work is then cancelled and dropped). A failure of the
// work ends the wait at once and is rethrown.
template <typename T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> work, std::chrono::milliseconds limit) {
  auto settled = deadline_detail::settle(std::move(work));
  co_return co_await deadline_detail::race(std::move(settled), limit);
}

// The same for work without a result: true when it finished in time.
inline boost::asio::awaitable<bool> within(boost::asio::awaitable<void> work, std::chrono::milliseconds limit) {
  auto settled = deadline_detail::settle(std::move(work));
  auto outcome = co_await deadline_detail::race(std::move(settled), limit);
  co_return outcome.has_value();
}

}  // namespace fernquill::ssh
