#include "ssh/channel/channel_open.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/timeout.h"
#include "base/error.h"

namespace fernquill::ssh {
namespace {

using base::Error;

std::string seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

asio::awaitable<async::AsyncSemaphore::Permit> take_slot(async::AsyncSemaphore slots, const ChannelLimits& limits) {
  if (slots.is_closed()) throw Error("native SSH session channel budget was closed");
  if (auto free = slots.try_acquire()) co_return std::move(*free);
  std::optional<async::AsyncSemaphore::Permit> slot;
  try {
    auto acquiring = slots.acquire();
    slot = co_await async::within(std::move(acquiring), limits.slot_wait);
  } catch (const Error&) {
    if (slots.is_closed()) throw Error("native SSH session channel budget was closed");
    throw;
  }
  if (!slot) {
    throw Error("timed out waiting for a native SSH session channel slot after " + seconds(limits.slot_wait) + "s");
  }
  co_return std::move(*slot);
}

}  // namespace

asio::awaitable<std::unique_ptr<NativeChannel>> native_channel_open(PooledConnection& connection,
                                                                    ChannelLimits limits) {
  int refusals = 0;
  for (;;) {
    std::shared_ptr<NativeSession> session = co_await connection.session_handle();
    async::AsyncSemaphore::Permit slot = co_await take_slot(connection.budget().session_slots(), limits);

    auto opening = asio::co_spawn(session->strand(), NativeChannel::open_session(session), asio::use_awaitable);
    std::optional<std::unique_ptr<NativeChannel>> opened;
    std::optional<Error> refusal;
    try {
      opened = co_await async::within(std::move(opening), limits.open_answer);
    } catch (Error& error) {
      if (error.kind() != base::ErrorKind::permission_denied) throw;
      refusal = std::move(error);
    }
    if (refusal) {
      // Refused by the server. While other channels are open that means it
      // allows fewer sessions than budgeted: learn that and try again.
      if (connection.budget().lower(std::move(slot))) continue;
      if (refusals == 5) throw std::move(*refusal);
      const auto pause = std::chrono::milliseconds(50 << std::min(refusals, 4));
      ++refusals;
      co_await async::sleep_for(pause);
      continue;
    }
    if (!opened) {
      throw Error("opening native SSH session channel timed out after " + seconds(limits.open_answer) + "s");
    }
    (*opened)->hold_slot(std::move(slot));
    co_return std::move(*opened);
  }
}

}  // namespace fernquill::ssh
