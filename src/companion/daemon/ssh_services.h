#pragma once

// The daemon's services over the SSH layer: one SSH runtime for the profile,
// shared by every attachment through its own caller scope, each with a tool
// server built by the program's factory.

#include <functional>
#include <memory>

#include "companion/daemon/daemon_start.h"
#include "mcp/server_handler.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::companion {

// Builds the tool server of one attachment over its caller scope.
using ToolServerFactory = std::function<std::shared_ptr<mcp::ServerHandler>(ssh::SshRuntime caller_scope)>;

// The builder the daemon's start uses: a local profile gets a runtime over
// its catalog file and environment file with the connection pools installed;
// the companion-local node registry names the profile's devices directory.
// A profile bound to a center fails: this program does not carry the center
// client.
ServicesBuilder ssh_services_builder(ToolServerFactory factory);

}  // namespace fernquill::companion
