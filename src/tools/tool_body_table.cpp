#include "tools/tool_body_table.h"

#include <stdexcept>
#include <utility>

#include "tools/execute_tool.h"
#include "tools/history_tool.h"
#include "tools/interrupt_tool.h"
#include "tools/list_servers_tool.h"
#include "tools/tool_registry.h"

namespace fernquill::tools {

void ToolBodyTable::add(std::string_view name, ToolBody body) {
  if (!is_tool_name(name) || is_command_tool(name)) {
    throw std::logic_error("not an ordinary tool: " + std::string(name));
  }
  bodies_.insert_or_assign(std::string(name), std::move(body));
}

void ToolBodyTable::add_command(std::string_view name, CommandToolBody body) {
  if (!is_command_tool(name)) throw std::logic_error("not a command tool: " + std::string(name));
  command_bodies_.insert_or_assign(std::string(name), std::move(body));
}

const ToolBody* ToolBodyTable::find(std::string_view name) const {
  const auto it = bodies_.find(std::string(name));
  return it == bodies_.end() ? nullptr : &it->second;
}

const CommandToolBody* ToolBodyTable::find_command(std::string_view name) const {
  const auto it = command_bodies_.find(std::string(name));
  return it == command_bodies_.end() ? nullptr : &it->second;
}

base::Error tool_not_available(std::string_view name) {
  return base::Error(std::string(name) + " is not available in this build", base::ErrorKind::unsupported);
}

namespace {

boost::asio::awaitable<ToolOutcome> list_servers_body(ToolCall call) {
  auto op = list_servers_tool(call.state());
  nlohmann::json value = co_await std::move(op);
  co_return ToolOutcome::of(std::move(value));
}

boost::asio::awaitable<ToolOutcome> history_body(ToolCall call) {
  auto op = history_tool_run(call.state(), std::move(call.arguments));
  nlohmann::json value = co_await std::move(op);
  co_return ToolOutcome::of(std::move(value));
}

boost::asio::awaitable<ToolOutcome> interrupt_body(ToolCall call) {
  nlohmann::json value = interrupt_tool_run(call.state(), call.arguments);
  ToolOutcome outcome = ToolOutcome::of(std::move(value));
  co_return outcome;
}

boost::asio::awaitable<CommandOutcome> execute_body(ToolCall call) {
  auto op = execute_tool_entry(std::move(call), ExecKind::execute);
  co_return co_await std::move(op);
}

boost::asio::awaitable<CommandOutcome> execute_sudo_body(ToolCall call) {
  auto op = execute_tool_entry(std::move(call), ExecKind::sudo);
  co_return co_await std::move(op);
}

}  // namespace

std::shared_ptr<ToolBodyTable> tool_body_table_default() {
  auto table = std::make_shared<ToolBodyTable>();
  table->add("ssh_list_servers", list_servers_body);
  table->add("ssh_history", history_body);
  table->add("ssh_interrupt", interrupt_body);
  table->add_command("ssh_execute", execute_body);
  table->add_command("ssh_execute_sudo", execute_sudo_body);
  return table;
}

}  // namespace fernquill::tools
