#include "async/cancellation.h"

#include <atomic>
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

namespace fernquill::async {

using boost::system::error_code;

struct CancellationToken::State {
  using WaitCompletion = detail::Completion<error_code>;
  struct Waiter {
    std::uint64_t id = 0;
    WaitCompletion completion;
  };

  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::list<Waiter> waiters;

  static void enqueue(const std::shared_ptr<State>& self, WaitCompletion completion) {
    {
      std::lock_guard lock(self->mutex);
      if (!self->cancelled.load()) {
        const std::uint64_t id = self->next_id++;
        auto slot = completion.slot();
        if (slot.is_connected()) slot.template emplace<detail::CancelWaiter<State>>(self, id);
        self->waiters.push_back(Waiter{id, std::move(completion)});
        return;
      }
    }
    completion.post(error_code{});
  }

  static boost::asio::awaitable<void> wait(std::shared_ptr<State> self);

  static void cancel(const std::shared_ptr<State>& self, std::uint64_t id) {
    std::list<Waiter> cancelled_waiters;
    {
      std::lock_guard lock(self->mutex);
      for (auto it = self->waiters.begin(); it != self->waiters.end(); ++it) {
        if (it->id == id) {
          cancelled_waiters.splice(cancelled_waiters.end(), self->waiters, it);
          break;
        }
      }
    }
    for (auto& waiter : cancelled_waiters) waiter.completion.post(boost::asio::error::operation_aborted);
  }
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

bool CancellationToken::is_cancelled() const noexcept { return state_->cancelled.load(); }

// Takes the state by value: the coroutine may first run after the token that
// created it is gone.
boost::asio::awaitable<void> CancellationToken::State::wait(std::shared_ptr<State> self) {
  if (self->cancelled.load()) co_return;
  constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec] = co_await boost::asio::async_initiate<decltype(token), void(error_code)>(
      [&self](auto handler) { enqueue(self, WaitCompletion(std::move(handler))); }, token);
  if (ec) throw cancelled_error();
}

boost::asio::awaitable<void> CancellationToken::wait() const { return State::wait(state_); }

CancellationSource::CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}

void CancellationSource::cancel() noexcept {
  std::list<CancellationToken::State::Waiter> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    woken.swap(state_->waiters);
  }
  for (auto& waiter : woken) waiter.completion.post(error_code{});
}

bool CancellationSource::is_cancelled() const noexcept { return state_->cancelled.load(); }

}  // namespace fernquill::async
