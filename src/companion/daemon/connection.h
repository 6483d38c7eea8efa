#pragma once

// One accepted local companion connection: the handshake check, then either
// an MCP attachment for as long as the connection lasts or one control reply
// ("status", "stop", "release_nodes", "resume_nodes").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/cancellation.h"
#include "async/semaphore.h"
#include "companion/daemon/daemon_services.h"
#include "mcp/byte_stream.h"

namespace fernquill::companion {

// The done reply and the not-handed-over reply of the node handoff.
inline constexpr std::string_view kNodesDoneReply = "{\"success\":true}\n";
inline constexpr std::string_view kNodesNotHandedOverReply =
    "{\"success\":false,\"error\":\"native streams are still active; node ownership was not handed over\"}\n";

// What the run loop gives every connection task; shared with the run loop
// and the other connection tasks.
struct ConnectionContext {
  std::shared_ptr<DaemonServices> services;
  std::string token;  // the published endpoint token
  std::uint32_t daemon_pid = 0;
  std::string instance_id;
  // Live attachments; reported as `active_clients`.
  std::shared_ptr<std::atomic<std::uint64_t>> attachment_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Orders an attach against a stop (one permit).
  async::AsyncSemaphore lifecycle_lock{1};
  // Cancelled once when the daemon is to stop.
  async::CancellationSource daemon_stop;
  // True while an update activation holds the embedded nodes drained.
  std::shared_ptr<std::atomic<bool>> handover_flag = std::make_shared<std::atomic<bool>>(false);
  std::chrono::steady_clock::duration handshake_deadline = std::chrono::seconds(3);
};

// Serves one accepted connection to its end and closes it. Returns when the
// request was answered ("DENIED\n" included) or the attachment ended
// normally; throws when the handshake was late, too long, cut short or
// unreadable, a reply could not be written, an operation failed before its
// reply, or the attachment failed. `attachment_id` names the connection in
// log events.
boost::asio::awaitable<void> companion_connection_handle(boost::asio::ip::tcp::socket socket,
                                                         ConnectionContext context, std::string attachment_id);

// Serves MCP on an accepted attachment until the session ends or the daemon
// stops. Throws when the initialization exchange fails or the session task
// itself fails.
boost::asio::awaitable<void> companion_attachment_serve(std::shared_ptr<mcp::ByteStream> stream,
                                                        std::shared_ptr<mcp::ServerHandler> handler,
                                                        async::CancellationToken daemon_stop,
                                                        std::string attachment_id, ConnectionContext context);

}  // namespace fernquill::companion
