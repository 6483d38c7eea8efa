#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace fernquill::async {

// A counting semaphore for coroutines whose permits always return to the
// counter they came from.
//
// The object is a handle: copies share one counter, and every Permit shares
// ownership of it too, so a permit may outlive every handle. Replacing a
// handle with a fresh semaphore therefore leaves permits of the old counter
// returning to the old counter.
//
// The capacity can change at run time. Lowering it never revokes a permit
// that is held; new permits are only handed out while fewer than `capacity`
// are in use. Raising it admits waiters at once.
//
// Permits are granted in the order they were asked for; try_acquire() never
// passes a waiter. A wait honours the awaiting coroutine's cancellation and
// then throws cancelled_error(); the other waiters keep their order. close()
// fails every waiter and every later acquire with closed_error(); permits
// held at that time still return normally.
//
// Thread safety: one internal std::mutex, never held while a handler runs;
// grants are posted to the waiter's executor. Cancellation must be emitted
// from the waiting coroutine's executor, as with any Asio operation.
class AsyncSemaphore {
 public:
  struct State;

  class Permit {
   public:
    Permit() = default;
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Permit() { release(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }

    // Gives the permit back to its semaphore early.
    void release() noexcept;
    // Destroys the permit instead of returning it: its semaphore's capacity
    // shrinks by one (never below zero).
    void forget() noexcept;
    // Whether the permit came from `semaphore` (or a copy of that handle).
    bool belongs_to(const AsyncSemaphore& semaphore) const noexcept;

   private:
    friend class AsyncSemaphore;
    friend struct State;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t capacity);

  boost::asio::awaitable<Permit> acquire();
  // A permit if one is free and no one waits; nothing otherwise. Throws
  // closed_error() on a closed semaphore.
  std::optional<Permit> try_acquire();

  void set_capacity(std::size_t capacity);
  void close();

  std::size_t capacity() const;
  std::size_t in_use() const;
  // Permits that could be handed out now: capacity minus in_use, or zero.
  std::size_t available() const;
  std::size_t waiting() const;
  bool is_closed() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fernquill::async
