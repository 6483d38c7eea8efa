#include "sftp/slot_semaphore.h"

#include <stdexcept>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/errors.h"

namespace fernquill::sftp {

namespace asio = boost::asio;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace {
struct Waiter {
  std::size_t count = 0;
  bool granted = false;
  bool closed = false;
  std::shared_ptr<WakeChannel> wake;
};
}  // namespace

struct SlotSemaphore::State {
  mutable std::mutex mutex;
  std::size_t available = 0;
  bool closed = false;
  std::deque<std::shared_ptr<Waiter>> waiters;

  // Under the mutex: hands permits to waiters at the front while they fit.
  void grant_locked() {
    while (!waiters.empty() && waiters.front()->count <= available) {
      auto waiter = waiters.front();
      waiters.pop_front();
      available -= waiter->count;
      waiter->granted = true;
      waiter->wake->try_send(boost::system::error_code{});
    }
  }

  void give_back(std::size_t count) {
    std::lock_guard lock(mutex);
    available += count;
    grant_locked();
  }
};

SlotSemaphore::Permit& SlotSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = other.count_;
    other.count_ = 0;
  }
  return *this;
}

void SlotSemaphore::Permit::release() noexcept {
  if (state_ && count_ > 0) state_->give_back(count_);
  state_.reset();
  count_ = 0;
}

SlotSemaphore::Permit SlotSemaphore::Permit::split(std::size_t count) {
  if (count > count_) throw std::logic_error("splitting more permits than held");
  count_ -= count;
  return Permit(state_, count);
}

SlotSemaphore::SlotSemaphore(std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->available = capacity;
}

std::optional<SlotSemaphore::Permit> SlotSemaphore::try_acquire(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) throw async::closed_error();
  if (!state_->waiters.empty() || state_->available < count) return std::nullopt;
  state_->available -= count;
  return Permit(state_, count);
}

asio::awaitable<SlotSemaphore::Permit> SlotSemaphore::acquire(std::size_t count) {
  auto executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) throw async::closed_error();
    if (state_->waiters.empty() && state_->available >= count) {
      state_->available -= count;
      co_return Permit(state_, count);
    }
    waiter->count = count;
    waiter->wake = std::make_shared<WakeChannel>(executor, 1);
    state_->waiters.push_back(waiter);
  }
  bool interrupted = false;
  try {
    auto waiting = waiter->wake->async_receive(asio::use_awaitable);
    co_await std::move(waiting);
  } catch (const boost::system::system_error&) {
    interrupted = true;
  }
  std::lock_guard lock(state_->mutex);
  if (waiter->granted) {
    if (!interrupted) co_return Permit(state_, count);
    // Granted as the wait was cancelled: the permits go back.
    state_->available += count;
    state_->grant_locked();
    throw async::cancelled_error();
  }
  if (waiter->closed) throw async::closed_error();
  for (auto it = state_->waiters.begin(); it != state_->waiters.end(); ++it) {
    if (*it == waiter) {
      state_->waiters.erase(it);
      break;
    }
  }
  state_->grant_locked();
  throw async::cancelled_error();
}

void SlotSemaphore::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (auto& waiter : state_->waiters) {
    waiter->closed = true;
    waiter->wake->try_send(boost::system::error_code{});
  }
  state_->waiters.clear();
}

bool SlotSemaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t SlotSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace fernquill::sftp
