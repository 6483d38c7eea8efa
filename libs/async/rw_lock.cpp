#include "async/rw_lock.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "async/detail/completion.h"
#include "async/errors.h"

namespace fernquill::async {

using boost::system::error_code;

struct AsyncRwLock::State {
  using ReadCompletion = detail::Completion<error_code, ReadGuard>;
  using WriteCompletion = detail::Completion<error_code, WriteGuard>;
  struct Waiter {
    std::uint64_t id = 0;
    std::variant<ReadCompletion, WriteCompletion> completion;
    bool wants_write() const { return completion.index() == 1; }
  };
  using Waiters = std::list<Waiter>;

  mutable std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  std::uint64_t next_id = 1;
  Waiters queue;

  // Moves every waiter that may enter now from the head of the queue to
  // `ready` and counts it as a holder. Called with the mutex held.
  void admit(Waiters& ready) {
    while (!queue.empty()) {
      const bool write = queue.front().wants_write();
      if (writer || (write && readers > 0)) return;
      if (write) {
        writer = true;
      } else {
        ++readers;
      }
      ready.splice(ready.end(), queue, queue.begin());
      if (write) return;
    }
  }

  // Hands admitted waiters their guards. Called without the mutex.
  static void deliver(const std::shared_ptr<State>& self, Waiters& ready) {
    for (auto& waiter : ready) {
      if (auto* read = std::get_if<ReadCompletion>(&waiter.completion)) {
        read->post(error_code{}, ReadGuard(self));
      } else {
        std::get<WriteCompletion>(waiter.completion).post(error_code{}, WriteGuard(self));
      }
    }
  }

  static void fail(Waiters& failed) {
    const error_code aborted = boost::asio::error::operation_aborted;
    for (auto& waiter : failed) {
      if (auto* read = std::get_if<ReadCompletion>(&waiter.completion)) {
        read->post(aborted, ReadGuard());
      } else {
        std::get<WriteCompletion>(waiter.completion).post(aborted, WriteGuard());
      }
    }
  }

  template <typename Completion>
  static void enqueue(const std::shared_ptr<State>& self, Completion completion) {
    Waiters ready;
    {
      std::lock_guard lock(self->mutex);
      const std::uint64_t id = self->next_id++;
      auto slot = completion.slot();
      if (slot.is_connected()) slot.template emplace<detail::CancelWaiter<State>>(self, id);
      self->queue.push_back(Waiter{id, std::move(completion)});
      self->admit(ready);
    }
    deliver(self, ready);
  }

  static std::optional<ReadGuard> try_read(const std::shared_ptr<State>& self);
  static std::optional<WriteGuard> try_write(const std::shared_ptr<State>& self);
  static boost::asio::awaitable<ReadGuard> read(std::shared_ptr<State> self);
  static boost::asio::awaitable<WriteGuard> write(std::shared_ptr<State> self);

  static void cancel(const std::shared_ptr<State>& self, std::uint64_t id) {
    Waiters cancelled;
    Waiters ready;
    {
      std::lock_guard lock(self->mutex);
      for (auto it = self->queue.begin(); it != self->queue.end(); ++it) {
        if (it->id == id) {
          cancelled.splice(cancelled.end(), self->queue, it);
          break;
        }
      }
      // A cancelled writer at the head may have held back readers behind it.
      self->admit(ready);
    }
    fail(cancelled);
    deliver(self, ready);
  }
};

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}

AsyncRwLock::~AsyncRwLock() {
  State::Waiters abandoned;
  {
    std::lock_guard lock(state_->mutex);
    abandoned.swap(state_->queue);
  }
  State::fail(abandoned);
}

void AsyncRwLock::unlock(const std::shared_ptr<State>& state, Mode mode) noexcept {
  State::Waiters ready;
  {
    std::lock_guard lock(state->mutex);
    if (mode == Mode::read) {
      --state->readers;
    } else {
      state->writer = false;
    }
    state->admit(ready);
  }
  State::deliver(state, ready);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::State::try_read(const std::shared_ptr<State>& self) {
  std::lock_guard lock(self->mutex);
  if (self->writer || !self->queue.empty()) return std::nullopt;
  ++self->readers;
  return ReadGuard(self);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::State::try_write(const std::shared_ptr<State>& self) {
  std::lock_guard lock(self->mutex);
  if (self->writer || self->readers > 0 || !self->queue.empty()) return std::nullopt;
  self->writer = true;
  return WriteGuard(self);
}

// The waits take the state by value: the coroutine may first run after the
// expression that created it, so it must not depend on `this`.
boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::State::read(std::shared_ptr<State> self) {
  if (auto guard = try_read(self)) co_return std::move(*guard);
  constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec, guard] = co_await boost::asio::async_initiate<decltype(token), void(error_code, ReadGuard)>(
      [&self](auto handler) { enqueue(self, ReadCompletion(std::move(handler))); }, token);
  if (ec) throw cancelled_error();
  co_return std::move(guard);
}

boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::State::write(std::shared_ptr<State> self) {
  if (auto guard = try_write(self)) co_return std::move(*guard);
  constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec, guard] = co_await boost::asio::async_initiate<decltype(token), void(error_code, WriteGuard)>(
      [&self](auto handler) { enqueue(self, WriteCompletion(std::move(handler))); }, token);
  if (ec) throw cancelled_error();
  co_return std::move(guard);
}

boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() { return State::read(state_); }
boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() { return State::write(state_); }
std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() { return State::try_read(state_); }
std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() { return State::try_write(state_); }

std::size_t AsyncRwLock::readers() const {
  std::lock_guard lock(state_->mutex);
  return state_->readers;
}

bool AsyncRwLock::writer_active() const {
  std::lock_guard lock(state_->mutex);
  return state_->writer;
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace fernquill::async
