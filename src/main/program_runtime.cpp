#include "main/program_runtime.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "base/log.h"

namespace fernquill::main {
namespace {

// Shared by the workers and shutdown(): counts the workers that returned.
struct Finish {
  std::mutex mutex;
  std::condition_variable changed;
};

Finish& finish() {
  static Finish instance;
  return instance;
}

}  // namespace

ProgramRuntime::ProgramRuntime(std::size_t workers)
    : workers_(workers), io_(std::make_unique<boost::asio::io_context>(workers == 0 ? 1 : static_cast<int>(workers))) {}

ProgramRuntime::~ProgramRuntime() {
  if (!shut_down_) shutdown(std::chrono::seconds(1));
}

std::exception_ptr ProgramRuntime::run(boost::asio::awaitable<void> task) {
  if (workers_ == 0) {
    std::exception_ptr failure;
    boost::asio::co_spawn(*io_, std::move(task), [this, &failure](std::exception_ptr error) {
      failure = error;
      io_->stop();
    });
    io_->run();
    return failure;
  }
  auto guard = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      io_->get_executor());
  for (std::size_t i = 0; i < workers_; ++i) {
    Worker worker;
    worker.thread = std::thread([io = io_.get(), done = worker.done] {
      while (true) {
        try {
          io->run();
          break;
        } catch (const std::exception& error) {
          log::error("fernquill", "a runtime task failed outside its own handling", {{"error", error.what()}});
        }
      }
      {
        std::lock_guard lock(finish().mutex);
        done->store(true);
      }
      finish().changed.notify_all();
    });
    threads_.push_back(std::move(worker));
  }
  std::promise<std::exception_ptr> outcome;
  auto result = outcome.get_future();
  boost::asio::co_spawn(*io_, std::move(task),
                        [&outcome](std::exception_ptr error) { outcome.set_value(error); });
  return result.get();
}

void ProgramRuntime::shutdown(std::chrono::steady_clock::duration grace) {
  if (shut_down_) return;
  shut_down_ = true;
  io_->stop();
  bool all_done = true;
  {
    std::unique_lock lock(finish().mutex);
    all_done = finish().changed.wait_for(lock, grace, [this] {
      for (const auto& worker : threads_) {
        if (!worker.done->load()) return false;
      }
      return true;
    });
  }
  for (auto& worker : threads_) {
    if (worker.done->load()) {
      worker.thread.join();
    } else {
      worker.thread.detach();
    }
  }
  threads_.clear();
  if (all_done) {
    // Destroying the context drops the tasks that are still pending.
    io_.reset();
  } else {
    // A worker is still inside a handler: the context must outlive it.
    (void)io_.release();
  }
}

}  // namespace fernquill::main
