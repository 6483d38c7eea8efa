#pragma once

// Closing many connections at once, after the caller took them out of their
// pool: all closes run concurrently and the failures come back as a list.

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh {

// Closes one connection with `cause`, then drops the reference.
asio::awaitable<void> pool_close_task(std::shared_ptr<PooledConnection> connection, SessionEndCause cause);

// One close task per connection, all at once on the caller's executor; the
// errors of the closes that failed, in the order they finished. A close that
// was cancelled contributes nothing. An empty list returns at once.
asio::awaitable<std::vector<base::Error>> pool_close_all(std::vector<std::shared_ptr<PooledConnection>> connections,
                                                         SessionEndCause cause);

}  // namespace fernquill::ssh
