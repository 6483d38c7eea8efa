#include "main/local_tool_server.h"

#include "tools/tool_server.h"
#include "tools/tool_server_state.h"

namespace fernquill::main {

mcp::ServerHandlerFactory local_tool_server_factory(const ssh::SshRuntime& runtime) {
  // One tool server serves every session: it is built to be shared, and its
  // state is a copy of the runtime that shares all of its handles.
  std::shared_ptr<tools::ToolServer> server = tools::tool_server_new(tools::tool_server_state_new(runtime));
  return [server]() -> std::shared_ptr<mcp::ServerHandler> { return server; };
}

}  // namespace fernquill::main
