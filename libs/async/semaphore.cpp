#include "async/semaphore.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "async/detail/completion.h"
#include "async/errors.h"

namespace fernquill::async {

using boost::system::error_code;

// Errors travel as codes to the waiting coroutine, which turns them into
// base::Error values there.
namespace {
constexpr auto closed_code = boost::asio::error::shut_down;
}

struct AsyncSemaphore::State {
  using PermitCompletion = detail::Completion<error_code, Permit>;
  struct Waiter {
    std::uint64_t id = 0;
    PermitCompletion completion;
  };
  using Waiters = std::list<Waiter>;

  mutable std::mutex mutex;
  std::size_t capacity = 0;
  std::size_t in_use = 0;
  bool closed = false;
  std::uint64_t next_id = 1;
  Waiters queue;

  // Moves waiters that may have a permit now to `ready`. Mutex held.
  void admit(Waiters& ready) {
    while (!queue.empty() && in_use < capacity) {
      ++in_use;
      ready.splice(ready.end(), queue, queue.begin());
    }
  }

  static void deliver(const std::shared_ptr<State>& self, Waiters& ready) {
    for (auto& waiter : ready) waiter.completion.post(error_code{}, Permit(self));
  }

  static void fail(Waiters& failed, error_code code) {
    for (auto& waiter : failed) waiter.completion.post(code, Permit());
  }

  static void enqueue(const std::shared_ptr<State>& self, PermitCompletion completion) {
    Waiters ready;
    Waiters refused;
    {
      std::lock_guard lock(self->mutex);
      const std::uint64_t id = self->next_id++;
      auto slot = completion.slot();
      if (!self->closed && slot.is_connected()) slot.template emplace<detail::CancelWaiter<State>>(self, id);
      (self->closed ? refused : self->queue).push_back(Waiter{id, std::move(completion)});
      self->admit(ready);
    }
    fail(refused, closed_code);
    deliver(self, ready);
  }

  static std::optional<Permit> try_acquire(const std::shared_ptr<State>& self);
  static boost::asio::awaitable<Permit> acquire(std::shared_ptr<State> self);

  static void cancel(const std::shared_ptr<State>& self, std::uint64_t id) {
    Waiters cancelled;
    {
      std::lock_guard lock(self->mutex);
      for (auto it = self->queue.begin(); it != self->queue.end(); ++it) {
        if (it->id == id) {
          cancelled.splice(cancelled.end(), self->queue, it);
          break;
        }
      }
    }
    fail(cancelled, boost::asio::error::operation_aborted);
  }

  static void give_back(const std::shared_ptr<State>& self, bool forget) {
    Waiters ready;
    {
      std::lock_guard lock(self->mutex);
      --self->in_use;
      if (forget && self->capacity > 0) --self->capacity;
      self->admit(ready);
    }
    deliver(self, ready);
  }
};

void AsyncSemaphore::Permit::release() noexcept {
  if (auto state = std::move(state_)) State::give_back(state, false);
}

void AsyncSemaphore::Permit::forget() noexcept {
  if (auto state = std::move(state_)) State::give_back(state, true);
}

bool AsyncSemaphore::Permit::belongs_to(const AsyncSemaphore& semaphore) const noexcept {
  return state_ != nullptr && state_ == semaphore.state_;
}

AsyncSemaphore::AsyncSemaphore(std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::State::try_acquire(const std::shared_ptr<State>& self) {
  std::lock_guard lock(self->mutex);
  if (self->closed) throw closed_error();
  if (!self->queue.empty() || self->in_use >= self->capacity) return std::nullopt;
  ++self->in_use;
  return Permit(self);
}

// Takes the state by value: the coroutine may first run after the handle
// that created it is gone.
boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::State::acquire(std::shared_ptr<State> self) {
  if (auto permit = try_acquire(self)) co_return std::move(*permit);
  constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec, permit] = co_await boost::asio::async_initiate<decltype(token), void(error_code, Permit)>(
      [&self](auto handler) { enqueue(self, PermitCompletion(std::move(handler))); }, token);
  if (ec == closed_code) throw closed_error();
  if (ec) throw cancelled_error();
  co_return std::move(permit);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() { return State::try_acquire(state_); }
boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() { return State::acquire(state_); }

void AsyncSemaphore::set_capacity(std::size_t capacity) {
  State::Waiters ready;
  {
    std::lock_guard lock(state_->mutex);
    state_->capacity = capacity;
    state_->admit(ready);
  }
  State::deliver(state_, ready);
}

void AsyncSemaphore::close() {
  State::Waiters failed;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    failed.swap(state_->queue);
  }
  State::fail(failed, closed_code);
}

std::size_t AsyncSemaphore::capacity() const {
  std::lock_guard lock(state_->mutex);
  return state_->capacity;
}

std::size_t AsyncSemaphore::in_use() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_use;
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_use < state_->capacity ? state_->capacity - state_->in_use : 0;
}

std::size_t AsyncSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

bool AsyncSemaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace fernquill::async
