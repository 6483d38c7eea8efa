#pragma once

#include <chrono>
#include <exception>

#include "base/error.h"

namespace fernquill::async {

// The errors every await of this library reports. They are ordinary
// base::Error values; the predicates below tell them apart without callers
// matching on message text.

// A wait that was cancelled (kind `interrupted`).
base::Error cancelled_error();
// A wait that outlived its time limit (kind `timed_out`).
base::Error timeout_error(std::chrono::nanoseconds limit);
// A semaphore that was closed while or before someone waited on it.
base::Error closed_error();

// True for cancelled_error() (also under added context) and for Asio's own
// "operation aborted", which a cancelled coroutine may raise at any await.
bool is_cancelled(const std::exception& error) noexcept;
bool is_cancelled(const std::exception_ptr& error) noexcept;
bool is_timeout(const std::exception& error) noexcept;
bool is_closed(const std::exception& error) noexcept;

}  // namespace fernquill::async
