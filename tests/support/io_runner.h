#pragma once

#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace fernquill::test {

// An io_context served by a few threads while the object lives.
class IoRunner {
 public:
  explicit IoRunner(int threads = 3) : guard_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoRunner() {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Runs `work` on the context and waits for its result (or exception).
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
      return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
    } else {
      // A future's value must be default-constructible: carry it in an optional.
      return std::move(*boost::asio::co_spawn(io_, optional_of(std::move(work)), boost::asio::use_future).get());
    }
  }

 private:
  template <typename T>
  static boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> work) {
    co_return co_await std::move(work);
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace fernquill::test
