#include "ssh/exec/stop_handle.h"

#include <array>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace fernquill::ssh {

namespace {
constexpr std::array<std::string_view, 9> kCauseNames = {
    "timeout", "cancelled", "interrupted", "shutdown", "revoked", "frozen", "lease_expired", "locked", "none"};
}  // namespace

std::string_view stop_cause_name(StopCause cause) noexcept {
  const auto index = static_cast<std::size_t>(cause);
  return index < kCauseNames.size() ? kCauseNames[index] : "none";
}

std::optional<StopCause> stop_cause_from_code(std::uint8_t code) noexcept {
  if (code > static_cast<std::uint8_t>(StopCause::none)) return std::nullopt;
  return static_cast<StopCause>(code);
}

StopHandle::StopHandle(StopCause fallback, async::CancellationToken parent)
    : parent_(std::move(parent)), fallback_(fallback) {}

bool StopHandle::is_stopped() const noexcept { return source_.is_cancelled() || parent_.is_cancelled(); }

bool StopHandle::record_cause(StopCause cause) noexcept {
  std::uint8_t expected = kUnset;
  return cause_.compare_exchange_strong(expected, static_cast<std::uint8_t>(cause));
}

void StopHandle::record_fallback_if_stopped() noexcept {
  if (is_stopped()) record_cause(fallback_);
}

void StopHandle::stop(StopCause cause) noexcept {
  record_cause(cause);
  source_.cancel();
}

StopCause StopHandle::cause() noexcept {
  if (!is_stopped()) return StopCause::none;
  record_cause(fallback_);
  return static_cast<StopCause>(cause_.load());
}

boost::asio::awaitable<void> StopHandle::stopped() const {
  using namespace boost::asio::experimental::awaitable_operators;
  if (is_stopped()) co_return;
  auto own = source_.token().wait();
  auto inherited = parent_.wait();
  auto either = std::move(own) || std::move(inherited);
  co_await std::move(either);
}

boost::asio::awaitable<void> stop_requested_or_never(StopHandlePtr handle) {
  if (handle) {
    co_await handle->stopped();
    co_return;
  }
  // A token that nobody cancels: waits until the awaiting coroutine is
  // cancelled.
  const async::CancellationToken never;
  co_await never.wait();
}

StopCause stop_cause_of(const StopHandlePtr& handle) noexcept {
  if (!handle) return StopCause::none;
  return handle->cause();
}

}  // namespace fernquill::ssh
