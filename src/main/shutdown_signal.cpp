#include "main/shutdown_signal.h"

#include <csignal>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.h"

namespace fernquill::main {

boost::asio::awaitable<void> wait_for_shutdown_signal() {
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::signal_set signals(executor);
  boost::system::error_code ec;
  signals.add(SIGTERM, ec);
  if (ec) {
    log::warn("fernquill", "failed to install SIGTERM handler; waiting for SIGINT", {{"error", ec.message()}});
  }
  boost::system::error_code int_ec;
  signals.add(SIGINT, int_ec);
  // A SIGINT listener that cannot be installed counts as completed.
  if (int_ec) co_return;
  try {
    co_await signals.async_wait(boost::asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // A failed wait ends the wait like a signal.
  }
}

}  // namespace fernquill::main
