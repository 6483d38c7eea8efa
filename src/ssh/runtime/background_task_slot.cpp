#include "ssh/runtime/background_task_slot.h"

namespace fernquill::ssh {

boost::asio::awaitable<bool> BackgroundTaskSlot::stop(async::Duration grace) {
  source_.cancel();
  auto locking = lock_.lock();
  auto guard = co_await std::move(locking);
  if (!task_) co_return true;
  auto stopping = task_->shutdown(grace);
  const std::size_t abandoned = co_await std::move(stopping);
  co_return abandoned == 0;
}

}  // namespace fernquill::ssh
