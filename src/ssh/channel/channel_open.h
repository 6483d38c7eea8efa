#pragma once

// Opening session channels on a pooled connection within its budget: a slot
// is taken (waiting at most 30 s), the open is answered within 30 s, and a
// server refusal either lowers the budget (the server allows fewer sessions)
// or is retried with a short backoff.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "ssh/channel/native_channel.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh {

struct ChannelLimits {
  std::chrono::milliseconds slot_wait{30000};
  std::chrono::milliseconds open_answer{30000};
};

asio::awaitable<std::unique_ptr<NativeChannel>> native_channel_open(PooledConnection& connection,
                                                                    ChannelLimits limits = {});

}  // namespace fernquill::ssh
