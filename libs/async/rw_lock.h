#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace fernquill::async {

// A fair asynchronous read-write lock for coroutines.
//
// Waiters are admitted strictly in arrival order: a waiting writer holds back
// every reader that arrives after it, and readers queued next to each other
// are admitted together. try_read()/try_write() never jump the queue.
//
// `co_await lock.read()` / `co_await lock.write()` return a guard that
// releases on destruction, also when the coroutine frame holding it is
// destroyed without resuming, or when a grant is still in flight to a
// coroutine that never resumes. A wait honours the awaiting coroutine's
// cancellation (terminal, partial or total): the waiter leaves the queue, the
// others keep their order, and the wait throws cancelled_error().
//
// Thread safety: all state sits behind one internal std::mutex that is never
// held while a handler runs, so the lock may be used from any thread of a
// multi-threaded io_context. Grants are delivered by posting to the waiter's
// executor. As with any Asio operation, cancellation must be emitted from the
// executor of the waiting coroutine (a strand when several threads run it).
//
// Guards share ownership of the lock's state, so a guard may outlive the
// lock. Destroying the lock fails its remaining waiters as cancelled.
class AsyncRwLock {
 public:
  struct State;
  enum class Mode { read, write };

  template <Mode M>
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { release(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Releases early; the guard is empty afterwards.
    void release() noexcept {
      if (auto state = std::move(state_)) AsyncRwLock::unlock(state, M);
    }

   private:
    friend class AsyncRwLock;
    friend struct State;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  using ReadGuard = Guard<Mode::read>;
  using WriteGuard = Guard<Mode::write>;

  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

  // Snapshots for diagnostics and tests.
  std::size_t readers() const;
  bool writer_active() const;
  std::size_t waiting() const;

 private:
  static void unlock(const std::shared_ptr<State>& state, Mode mode) noexcept;

  std::shared_ptr<State> state_;
};

}  // namespace fernquill::async
