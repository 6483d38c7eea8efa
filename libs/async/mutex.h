#pragma once

#include <cstddef>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "async/rw_lock.h"

namespace fernquill::async {

// A fair asynchronous mutex: the write side of an AsyncRwLock, with its
// arrival-order admission, cancellable waits and releasing guards.
class AsyncMutex {
 public:
  using Guard = AsyncRwLock::WriteGuard;

  boost::asio::awaitable<Guard> lock() { return lock_.write(); }
  std::optional<Guard> try_lock() { return lock_.try_write(); }
  bool locked() const { return lock_.writer_active(); }
  std::size_t waiting() const { return lock_.waiting(); }

 private:
  AsyncRwLock lock_;
};

}  // namespace fernquill::async
