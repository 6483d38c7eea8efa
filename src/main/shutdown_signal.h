#pragma once

#include <boost/asio/awaitable.hpp>

namespace fernquill::main {

// Completes once the process has received SIGTERM or SIGINT. Each call
// installs its own listeners, so any number of tasks may wait; the signal
// is consumed and the waiting code performs the orderly shutdown.
boost::asio::awaitable<void> wait_for_shutdown_signal();

}  // namespace fernquill::main
