#pragma once

// A counting semaphore whose waiters take any number of permits at once,
// served strictly in arrival order, for the SFTP session's budgets (request
// slots, bytes of file data in flight, open handles). Permits return to the
// counter when dropped and can be split. close() fails every waiter and every
// later acquire. Usable from any thread: the state is behind one mutex and a
// grant resumes the waiter on its own executor.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace fernquill::sftp {

class SlotSemaphore {
 public:
  struct State;

  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)), count_(other.count_) { other.count_ = 0; }
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }

    std::size_t count() const noexcept { return count_; }
    explicit operator bool() const noexcept { return state_ != nullptr && count_ > 0; }
    void release() noexcept;
    // Takes `count` permits out of this one into a new permit.
    Permit split(std::size_t count);

   private:
    friend class SlotSemaphore;
    Permit(std::shared_ptr<State> state, std::size_t count) : state_(std::move(state)), count_(count) {}
    std::shared_ptr<State> state_;
    std::size_t count_ = 0;
  };

  explicit SlotSemaphore(std::size_t capacity);

  // Waits for `count` permits; throws async::closed_error() once closed.
  boost::asio::awaitable<Permit> acquire(std::size_t count = 1);
  // The permits when they are free and nobody waits; throws when closed.
  std::optional<Permit> try_acquire(std::size_t count = 1);
  void close();
  bool is_closed() const;
  std::size_t available() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fernquill::sftp
