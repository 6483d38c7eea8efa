#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>

namespace fernquill::async::detail {

// The stored completion handler of one suspended wait. While it is stored it
// counts as outstanding work of the handler's executor, so run() does not
// return while someone still waits. It is completed at most once, always by
// posting to the handler's own executor; the handler's cancellation slot is
// cleared there, on the awaiting side, just before the handler runs.
//
// Owners keep a Completion under their own mutex and post it after releasing
// that mutex. Completions still pending must be posted or dropped before the
// executor's execution context is destroyed (as with any Asio operation).
template <typename... Args>
class Completion {
 public:
  Completion() = default;

  template <typename Handler>
    requires(!std::is_same_v<std::decay_t<Handler>, Completion>)
  explicit Completion(Handler&& handler)
      : executor_(boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)),
                                      boost::asio::execution::outstanding_work.tracked)),
        handler_(std::forward<Handler>(handler)) {}

  Completion(Completion&&) noexcept = default;
  // Written out: the handler's own move assignment must not be used, as it
  // wraps the source instead of taking it over.
  Completion& operator=(Completion&& other) noexcept {
    boost::asio::any_completion_handler<void(Args...)> taken(std::move(other.handler_));
    handler_.swap(taken);
    executor_ = std::move(other.executor_);
    return *this;
  }

  explicit operator bool() const noexcept { return static_cast<bool>(handler_); }

  boost::asio::cancellation_slot slot() const noexcept { return handler_.get_cancellation_slot(); }

  void post(Args... args) {
    // The tracked executor travels inside the posted function and is released
    // on the executor's own thread. Posting goes through an untracked copy:
    // when the post comes from a foreign thread, the handler may run (and the
    // context may even be destroyed) before post() has returned here.
    auto work = std::move(executor_);
    executor_ = {};
    auto target = boost::asio::prefer(work, boost::asio::execution::outstanding_work.untracked);
    boost::asio::post(target, [work = std::move(work), handler = std::move(handler_),
                               ... args = std::move(args)]() mutable {
      auto slot = handler.get_cancellation_slot();
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(args)...);
    });
  }

 private:
  // The handler's executor, holding outstanding work while the wait lasts.
  boost::asio::any_io_executor executor_;
  boost::asio::any_completion_handler<void(Args...)> handler_;
};

// Installed in a waiter's cancellation slot: asks the owner's state to drop
// waiter `id`. Holds the state weakly, so a handler left in a slot never keeps
// a primitive alive. It copies what it needs before calling out, because the
// owner's completion may clear the slot (destroying this object) right after.
template <typename State>
class CancelWaiter {
 public:
  CancelWaiter(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

  void operator()(boost::asio::cancellation_type type) {
    if (type == boost::asio::cancellation_type::none) return;
    const std::uint64_t id = id_;
    if (auto state = state_.lock()) State::cancel(state, id);
  }

 private:
  std::weak_ptr<State> state_;
  std::uint64_t id_;
};

}  // namespace fernquill::async::detail
