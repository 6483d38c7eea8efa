#pragma once

// What the companion daemon needs of the shared services of its profile (the
// SSH layer, the embedded nodes, node maintenance). The daemon's start builds
// one set per daemon; every connection shares it.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "mcp/server_handler.h"

namespace fernquill::companion {

// One attachment's own caller scope of the shared SSH layer and the tool
// server over it.
class AttachmentScope {
 public:
  virtual ~AttachmentScope() = default;
  // A new tool server over this scope; called once per attachment.
  virtual std::shared_ptr<mcp::ServerHandler> tool_server() = 0;
  // Closes what this scope opened (tunnels, running commands) and leaves the
  // shared parts alone. Never fails.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

class DaemonServices {
 public:
  virtual ~DaemonServices() = default;

  // The profile the services were built for, or none.
  virtual std::optional<std::filesystem::path> profile_path() const = 0;

  // Starts the background work shared by all clients (pool maintenance,
  // catalog watchers, ...). Called once, after the start-up gate is released.
  virtual boost::asio::awaitable<void> start_background() = 0;

  // A new caller scope for one attachment. Does not fail.
  virtual std::shared_ptr<AttachmentScope> caller_scope() = 0;

  // Whether the SSH layer has work in progress, for the idle rule.
  virtual boost::asio::awaitable<bool> ssh_busy() = 0;

  // One recovery step of the embedded nodes; whether at least one embedded
  // instance is enabled. Throws on failure.
  virtual boost::asio::awaitable<bool> recover_embedded_nodes() = 0;

  // Whether a node-maintenance claim has not yet expired.
  virtual bool maintenance_claim_active() = 0;

  // Stops the node-maintenance worker after its current step; at once when
  // none runs.
  virtual boost::asio::awaitable<void> stop_maintenance() = 0;

  // Hands the embedded nodes over to a newer companion; false when native
  // streams stayed active and nothing was handed over. `handover` is true
  // while an update activation holds the nodes drained.
  virtual boost::asio::awaitable<bool> release_nodes(bool handover) = 0;
  // Takes the embedded nodes back; throws when their recovery fails.
  virtual boost::asio::awaitable<void> resume_nodes() = 0;

  // The orderly shutdown of the daemon's own SSH layer: tunnels, running
  // commands, embedded nodes, pooled connections. Never fails.
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

}  // namespace fernquill::companion
