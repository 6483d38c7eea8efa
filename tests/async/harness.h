#pragma once

// Small helpers for driving coroutines in tests.

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernquill::async::test {

using boost::asio::awaitable;

// A coroutine started with its own cancellation signal; records how it ended.
struct Spawned {
  boost::asio::cancellation_signal signal;
  bool done = false;
  std::exception_ptr error;

  void cancel() { signal.emit(boost::asio::cancellation_type::terminal); }
};

inline void spawn(boost::asio::io_context& io, Spawned& into, awaitable<void> body) {
  boost::asio::co_spawn(io, std::move(body),
                        boost::asio::bind_cancellation_slot(into.signal.slot(), [&into](std::exception_ptr e) {
                          into.done = true;
                          into.error = e;
                        }));
}

// Runs `io` until `done` is set; other work may stay pending.
inline void run_until(boost::asio::io_context& io, const bool& done) {
  io.restart();
  while (!done) {
    if (io.run_one() == 0) throw std::runtime_error("the io_context ran out of work first");
  }
}

// Runs `body` to completion on `io` and returns its value (rethrowing its error).
template <typename T>
T run(boost::asio::io_context& io, awaitable<T> body) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
    done = true;
  });
  run_until(io, done);
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(boost::asio::io_context& io, awaitable<void> body) {
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  run_until(io, done);
  if (error) std::rethrow_exception(error);
}

// Runs every handler that is ready, also after the context ran out of work.
inline void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Lets every other ready handler of the executor run once.
inline awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace fernquill::async::test
