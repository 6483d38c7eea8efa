#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernquill::output_store {

// The executor of a small process-wide pool of threads for file-system work,
// so that it never blocks the threads that run the tasks.
boost::asio::any_io_executor blocking_executor();

namespace detail {

template <typename R, typename F>
boost::asio::awaitable<R> invoke_work(F work) {
  if constexpr (std::is_void_v<R>) {
    work();
    co_return;
  } else {
    co_return work();
  }
}

}  // namespace detail

// Runs `work` on the blocking pool and resumes the caller with its result
// (or its exception) on the caller's own executor. Pass a named function
// object (std::move(named)), never a lambda written inside the co_await
// expression: GCC 12 destroys such a closure twice.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  // Named before the await: temporaries inside a co_await expression are
  // mishandled by some compilers.
  auto op = detail::invoke_work<R>(std::move(work));
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(blocking_executor(), std::move(op), boost::asio::use_awaitable);
  } else {
    co_return co_await boost::asio::co_spawn(blocking_executor(), std::move(op), boost::asio::use_awaitable);
  }
}

}  // namespace fernquill::output_store
