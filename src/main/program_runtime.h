#pragma once

// The program's one asynchronous runtime: an io_context driven either by
// the main thread alone or by a set of worker threads while the main thread
// waits for the top-level task.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace fernquill::main {

class ProgramRuntime {
 public:
  // `workers` 0: everything runs on the thread that calls run().
  explicit ProgramRuntime(std::size_t workers);
  ~ProgramRuntime();
  ProgramRuntime(const ProgramRuntime&) = delete;
  ProgramRuntime& operator=(const ProgramRuntime&) = delete;

  // Runs `task` to completion and returns its failure, if any.
  std::exception_ptr run(boost::asio::awaitable<void> task);

  // Stops the workers and waits at most `grace` for those still busy; tasks
  // still pending are dropped without being resumed. Workers that outlive
  // the grace period are abandoned together with the context.
  void shutdown(std::chrono::steady_clock::duration grace);

  std::size_t workers() const noexcept { return workers_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };

  std::size_t workers_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::vector<Worker> threads_;
  bool shut_down_ = false;
};

}  // namespace fernquill::main
