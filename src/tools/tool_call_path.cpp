#include "tools/tool_call_path.h"

#include <array>
#include <utility>
#include <variant>

#include "base/log.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/progress.h"
#include "confirmation/secret_members.h"
#include "tools/activation_gate.h"
#include "tools/tool_body_table.h"
#include "tools/tool_registry.h"

namespace fernquill::tools {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "fernquill::tools::call";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Members a center-managed server must not carry, in the spelling reported.
constexpr std::array<std::string_view, 6> kForbiddenMembers{"ssh_key",   "keypath",      "key_path",
                                                             "audit_log", "proxycommand", "proxy_command"};

std::optional<std::string> forbidden_member_in(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  for (const auto& [key, value] : object.items()) {  // member-name order
    const std::string lowered = lower_ascii(key);
    for (std::string_view forbidden : kForbiddenMembers) {
      if (lowered != forbidden) continue;
      const bool path_member = forbidden == "ssh_key" || forbidden == "keypath" || forbidden == "key_path";
      if (path_member && value.is_null()) continue;
      return std::string(forbidden);
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_center_forbidden_member(const Json& arguments) {
  if (auto found = forbidden_member_in(arguments)) return found;
  const auto config = arguments.find("config");
  if (config != arguments.end() && config->is_object()) return forbidden_member_in(*config);
  return std::nullopt;
}

std::string center_forbidden_member_message(std::string_view name) {
  if (name == "ssh_key" || name == "keypath" || name == "key_path") {
    return "the direct center entry point does not accept local private-key paths in " + std::string(name) +
           "; use ssh_server_manage on an enrolled device with that device's local key_path";
  }
  if (name == "audit_log" || name == "proxycommand" || name == "proxy_command") {
    return std::string(name) + " cannot be set on a center-managed server; for bastion connections use proxy_jump";
  }
  return std::string(name) + " cannot be set on a center-managed server";
}

// The label under which a call enters the release-activation gate.
std::string operation_label(std::string_view name, const Json& arguments) {
  if (name == "ssh_connection_status") {
    const auto action = arguments.find("action");
    if (action != arguments.end() && action->is_string() && action->get_ref<const std::string&>() != "status") {
      return "connection_mutation";
    }
  }
  return std::string(name);
}

void report_progress(const ToolRequestContext& context, std::string message) {
  if (context.progress) confirmation::mcp_progress_report(context.progress, 0, std::nullopt, std::move(message), true);
}

mcp::CallToolResult finished_result(ToolOutcome outcome) {
  confirmation::json_strip_secret_members(outcome.value);
  return tool_outcome_result(std::move(outcome));
}

}  // namespace

std::optional<std::string> center_server_manage_check(Json& arguments) {
  if (!arguments.is_object()) arguments = Json::object();
  if (auto member = find_center_forbidden_member(arguments)) return center_forbidden_member_message(*member);
  const auto action = arguments.find("action");
  if (action != arguments.end() && action->is_string() &&
      equals_ignoring_ascii_case(action->get_ref<const std::string&>(), "install_helper")) {
    return std::string("install_helper runs on the device that connects to the server, not on the center");
  }
  arguments["installHelper"] = false;
  return std::nullopt;
}

std::string tool_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

mcp::CallToolResult tool_outcome_result(ToolOutcome outcome) {
  Json shown = outcome.override_value ? std::move(*outcome.override_value) : std::move(outcome.value);
  mcp::CallToolResult result;
  if (outcome.text) {
    result.text = std::move(*outcome.text);
  } else if (shown.is_string()) {
    result.text = shown.get<std::string>();
  } else {
    result.text = tool_pretty_json(shown);
  }
  if (outcome.structured) {
    result.structured = std::move(*outcome.structured);
  } else if (shown.is_object()) {
    result.structured = std::move(shown);
  }
  result.is_error = outcome.is_error;
  return result;
}

Json tool_error_json(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CodedToolError& coded) {
    return Json{{"success", false}, {"code", coded.code()}, {"error", coded.display()}};
  } catch (const confirmation::ConfirmationError& coded) {
    std::string text(coded.code_name());
    text += ": ";
    text += coded.display();
    return Json{{"success", false}, {"code", coded.code_name()}, {"error", std::move(text)}};
  } catch (const base::Error& plain) {
    return Json{{"success", false}, {"error", plain.message()}};
  } catch (const std::exception& other) {
    return Json{{"success", false}, {"error", other.what()}};
  } catch (...) {
    return Json{{"success", false}, {"error", "unknown error"}};
  }
}

mcp::CallToolResult tool_failure_result(std::string_view name, std::exception_ptr error) {
  Json object = tool_error_json(error);
  ToolOutcome outcome;
  outcome.is_error = true;
  if (!object.contains("code")) {
    const std::string message = object["error"].get<std::string>();
    log::error(kLogTarget, "MCP tool failed", {{"tool", name}, {"error", message}});
    object["tool"] = std::string(name);
    outcome.text = std::string(name) + " failed: " + message;
  }
  outcome.value = std::move(object);
  return tool_outcome_result(std::move(outcome));
}

mcp::CallToolResult tool_failure_result(std::string_view name, const base::Error& error) {
  return tool_failure_result(name, std::make_exception_ptr(error));
}

boost::asio::awaitable<mcp::ToolCallOutcome> tool_call_run(std::shared_ptr<ToolServer> server, std::string name,
                                                           Json arguments, ToolRequestContext context) {
  const ToolBodyTable* bodies = server->state().bodies.get();
  mcp::ToolCallOutcome answer;
  std::exception_ptr failure;

  if (is_command_tool(name)) {
    // Command tools enter the activation gate and report progress themselves.
    const CommandToolBody* body = bodies ? bodies->find_command(name) : nullptr;
    CommandOutcome ended;
    try {
      if (body == nullptr) throw tool_not_available(name);
      ToolCall call{server, name, std::move(arguments), std::move(context)};
      auto op = (*body)(std::move(call));
      ended = co_await std::move(op);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      answer = tool_failure_result(name, failure);
    } else if (auto* later = std::get_if<mcp::InputRequiredResult>(&ended)) {
      answer = std::move(*later);
    } else {
      answer = finished_result(std::get<ToolOutcome>(std::move(ended)));
    }
    co_return answer;
  }

  ActivationHold hold;
  try {
    std::string label = operation_label(name, arguments);
    auto gate = update_gate_enter_operation(server->state().installed_release_dir, label);
    hold = co_await std::move(gate);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    answer = tool_failure_result(name, failure);
    co_return answer;
  }

  report_progress(context, name + " started");
  const ToolBody* body = bodies ? bodies->find(name) : nullptr;
  ToolOutcome outcome;
  try {
    if (body == nullptr) throw tool_not_available(name);
    ToolCall call{server, name, std::move(arguments), context};
    auto op = (*body)(std::move(call));
    outcome = co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    hold.release();
    answer = tool_failure_result(name, failure);
    co_return answer;
  }
  confirmation::json_strip_secret_members(outcome.value);
  report_progress(context, name + " completed");
  answer = tool_outcome_result(std::move(outcome));
  hold.release();
  co_return answer;
}

}  // namespace fernquill::tools
