#include "async/task_scope.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "async/cancellation.h"
#include "async/detail/completion.h"
#include "async/errors.h"
#include "base/log.h"

namespace fernquill::async {

using boost::system::error_code;

namespace {

constexpr std::string_view log_target = "fernquill::async";

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const base::Error& e) {
    return e.full();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

struct TaskScope::State {
  using JoinCompletion = detail::Completion<error_code>;
  struct Waiter {
    std::uint64_t id = 0;
    JoinCompletion completion;
  };
  using Waiters = std::list<Waiter>;

  explicit State(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

  boost::asio::any_io_executor executor;
  CancellationSource source;
  mutable std::mutex mutex;
  bool closed = false;
  std::uint64_t next_id = 1;
  std::set<std::uint64_t> tasks;
  Waiters joiners;

  static void finished(const std::shared_ptr<State>& self, std::uint64_t id, const std::exception_ptr& error) {
    if (error && !is_cancelled(error)) {
      log::warn(log_target, "background task failed", {{"error", describe(error)}});
    }
    Waiters done;
    {
      std::lock_guard lock(self->mutex);
      self->tasks.erase(id);
      if (self->tasks.empty()) done.swap(self->joiners);
    }
    for (auto& waiter : done) waiter.completion.post(error_code{});
  }

  // Stops tracking every running task; returns how many there were.
  static std::size_t abandon(const std::shared_ptr<State>& self) {
    Waiters done;
    std::size_t count = 0;
    {
      std::lock_guard lock(self->mutex);
      count = self->tasks.size();
      self->tasks.clear();
      done.swap(self->joiners);
    }
    for (auto& waiter : done) waiter.completion.post(error_code{});
    return count;
  }

  static void enqueue(const std::shared_ptr<State>& self, JoinCompletion completion) {
    {
      std::lock_guard lock(self->mutex);
      if (!self->tasks.empty()) {
        const std::uint64_t id = self->next_id++;
        auto slot = completion.slot();
        if (slot.is_connected()) slot.template emplace<detail::CancelWaiter<State>>(self, id);
        self->joiners.push_back(Waiter{id, std::move(completion)});
        return;
      }
    }
    completion.post(error_code{});
  }

  static void cancel(const std::shared_ptr<State>& self, std::uint64_t id) {
    Waiters cancelled;
    {
      std::lock_guard lock(self->mutex);
      for (auto it = self->joiners.begin(); it != self->joiners.end(); ++it) {
        if (it->id == id) {
          cancelled.splice(cancelled.end(), self->joiners, it);
          break;
        }
      }
    }
    for (auto& waiter : cancelled) waiter.completion.post(boost::asio::error::operation_aborted);
  }

  static boost::asio::awaitable<void> join(std::shared_ptr<State> self) {
    constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto [ec] = co_await boost::asio::async_initiate<decltype(token), void(error_code)>(
        [&self](auto handler) { enqueue(self, JoinCompletion(std::move(handler))); }, token);
    if (ec) throw cancelled_error();
  }

  static boost::asio::awaitable<std::size_t> shutdown(std::shared_ptr<State> self, Duration grace) {
    {
      std::lock_guard lock(self->mutex);
      self->closed = true;
    }
    self->source.cancel();
    try {
      co_await with_timeout(join(self), grace);
      co_return 0;
    } catch (const base::Error& e) {
      if (!is_timeout(e)) throw;
    }
    const std::size_t abandoned = abandon(self);
    if (abandoned > 0) {
      log::warn(log_target, "background tasks did not stop in time and were abandoned",
                {{"count", abandoned}, {"grace_ms", std::chrono::duration_cast<std::chrono::milliseconds>(grace).count()}});
    }
    co_return abandoned;
  }
};

TaskScope::TaskScope(boost::asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

TaskScope::~TaskScope() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->source.cancel();
  State::abandon(state_);
}

void TaskScope::spawn(boost::asio::awaitable<void> task) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) throw base::Error("task scope is shut down");
    id = state_->next_id++;
    state_->tasks.insert(id);
  }
  boost::asio::co_spawn(boost::asio::make_strand(state_->executor),
                        with_cancellation(std::move(task), state_->source.token()),
                        [state = state_, id](std::exception_ptr error) { State::finished(state, id, error); });
}

std::size_t TaskScope::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

boost::asio::awaitable<void> TaskScope::join() { return State::join(state_); }

boost::asio::awaitable<std::size_t> TaskScope::shutdown(Duration grace) { return State::shutdown(state_, grace); }

}  // namespace fernquill::async
