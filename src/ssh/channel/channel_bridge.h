#pragma once

// Carries a channel's byte stream over a local socket pair, so that a second
// SSH session (which needs a descriptor) can run over a channel of the first:
// the hop through a jump host. Memory is bounded by one buffer per direction.

#include <memory>

#include "base/unique_fd.h"
#include "ssh/channel/native_channel.h"

namespace fernquill::ssh {

// Starts pumping between `channel` and one end of a new socket pair on the
// channel's session strand; returns the other end. The pump ends, closing
// both, when either side ends. `keep_alive` is held until then (the lease on
// the carrying connection).
base::UniqueFd bridge_channel(std::shared_ptr<NativeSession> session, std::unique_ptr<NativeChannel> channel,
                              std::shared_ptr<void> keep_alive);

}  // namespace fernquill::ssh
