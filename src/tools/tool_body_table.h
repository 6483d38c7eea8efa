#pragma once

// The bodies of the tools by name. The call path looks a tool's body up
// here; a tool without one answers that it is not available in this build.
// Each tool's body lives in a file of its own and is added to the table by
// tool_body_table_default().

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tools/tool_outcome.h"
#include "tools/tool_server.h"

namespace fernquill::tools {

// One call as a body receives it. Bodies take it by value.
struct ToolCall {
  std::shared_ptr<ToolServer> server;
  std::string name;
  nlohmann::json arguments;  // always an object
  ToolRequestContext context;

  const ToolServerState& state() const { return server->state(); }
};

// The body of one of the 36 ordinary tools: a finished outcome, or a thrown
// error.
using ToolBody = std::function<boost::asio::awaitable<ToolOutcome>(ToolCall call)>;
// The body of a command tool: it may also end with an input-required result.
using CommandToolBody = std::function<boost::asio::awaitable<CommandOutcome>(ToolCall call)>;

class ToolBodyTable {
 public:
  // Adds or replaces the body of an ordinary tool. Throws std::logic_error
  // for a name outside the 44 tools or for a command tool.
  void add(std::string_view name, ToolBody body);
  // Adds or replaces the body of a command tool. Throws std::logic_error for
  // any other name.
  void add_command(std::string_view name, CommandToolBody body);

  // Null when the tool has no body here.
  const ToolBody* find(std::string_view name) const;
  const CommandToolBody* find_command(std::string_view name) const;

 private:
  std::unordered_map<std::string, ToolBody> bodies_;
  std::unordered_map<std::string, CommandToolBody> command_bodies_;
};

// The bodies this build carries.
std::shared_ptr<ToolBodyTable> tool_body_table_default();

// The error of a tool without a body: "{name} is not available in this build".
base::Error tool_not_available(std::string_view name);

}  // namespace fernquill::tools
