#pragma once

// The confirmation and progress code reach the client through these
// adapters on the MCP request's peer.

#include <memory>

#include <nlohmann/json.hpp>

#include "async/cancellation.h"
#include "confirmation/confirmation_context.h"
#include "confirmation/progress.h"
#include "mcp/peer.h"

namespace fernquill::tools {

// Elicitation requests through the peer.
std::shared_ptr<confirmation::Elicitor> peer_elicitor(std::shared_ptr<mcp::Peer> peer);

// Progress notifications through the peer.
std::shared_ptr<confirmation::ProgressPeer> peer_progress(std::shared_ptr<mcp::Peer> peer);

// Creates the progress state of one call and starts the task that turns it
// into "notifications/progress" with `token` to the peer; the task ends with
// the call (its cancellation, or the last reporter copy gone). Call from
// within the asynchronous runtime.
boost::asio::awaitable<confirmation::ProgressReporter> progress_forwarder_start(std::shared_ptr<mcp::Peer> peer,
                                                                               nlohmann::json token,
                                                                               async::CancellationToken cancellation);

}  // namespace fernquill::tools
