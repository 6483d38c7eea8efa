#pragma once

#include <cstddef>

#include "mcp/streamable_http.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::main {

// The number of tools the local tool server routes.
inline constexpr std::size_t kLocalToolCount = 44;

// Makes the tool server of each new MCP session of the local server: every
// session gets its own tool server over one shared state (a copy of the SSH
// runtime that shares all its handles).
mcp::ServerHandlerFactory local_tool_server_factory(const ssh::SshRuntime& runtime);

}  // namespace fernquill::main
