#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/timeout.h"

namespace fernquill::async {

// Owns background tasks that must run to their end once started.
//
// spawn() starts a task on its own strand of the scope's executor. The task
// does not inherit the caller's cancellation: cancelling or destroying the
// coroutine that spawned it leaves it running. Only the scope cancels it,
// through shutdown() or its own destruction. A task's failure is logged
// (cancellation is not) and otherwise dropped.
//
// join() waits until no task is running. shutdown(grace) refuses new tasks,
// cancels every running one and waits at most `grace` for them (one common
// deadline, so each task gets the full grace period). Tasks still running
// then are abandoned: they stay cancelled, keep their own state alive and may
// still finish later, but nobody waits for them any more and their outcome is
// dropped. A coroutine cannot be stopped from outside between two awaits, so
// this is as far as aborting goes.
//
// Thread safety: spawn, running, join and shutdown may be called from any
// thread; the internal state sits behind a std::mutex.
class TaskScope {
 public:
  struct State;

  explicit TaskScope(boost::asio::any_io_executor executor);
  // Cancels and abandons the tasks still running.
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // Throws base::Error "task scope is shut down" after shutdown().
  void spawn(boost::asio::awaitable<void> task);
  std::size_t running() const;

  boost::asio::awaitable<void> join();
  // Returns the number of tasks abandoned because they outlived `grace`.
  boost::asio::awaitable<std::size_t> shutdown(Duration grace);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fernquill::async
