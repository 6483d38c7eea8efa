#include "tools/interrupt_tool.h"

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "ssh/exec/active_commands.h"
#include "tools/command_history.h"

namespace fernquill::tools {

namespace {

using Json = nlohmann::json;

struct Coverage {
  bool all_clients = false;
  bool refused = false;
};

// A local caller of the instance may cover every client; a caller acting
// for a center subject only when the center says it is an administrator,
// which this instance cannot ask, so the request is ignored with a note.
Coverage coverage_of(const ToolServerState& state, const Json& arguments) {
  Coverage coverage;
  const auto it = arguments.find("allClients");
  if (it == arguments.end() || !it->is_boolean() || !it->get<bool>()) return coverage;
  if (!state.caller_identity) {
    coverage.all_clients = true;
  } else {
    coverage.refused = true;
  }
  return coverage;
}

Json summary(const ssh::ActiveCommand& command, ssh::CommandOwner caller) {
  return Json{{"execId", ssh::format_exec_id(command.stamp, command.number)},
              {"server", command.server},
              {"tool", command.tool},
              {"startedAt", history_timestamp(command.started_at)},
              {"ownedByThisClient", command.owner == caller}};
}

Json ended_object(const ssh::FinishedCommand& finished, ssh::CommandOwner caller) {
  Json object = summary(finished.command, caller);
  object["success"] = true;
  object["state"] = "ended";
  object["endedAt"] = history_timestamp(finished.ended_at);
  if (const auto* exit = std::get_if<ssh::CommandExitStatus>(&finished.status)) {
    object["code"] = exit->code;
    if (exit->termination) {
      try {
        object["termination"] = exit->termination->to_json();
      } catch (const std::exception& error) {
        throw base::Error::wrap("encoding how the command was stopped", base::Error(error.what()));
      }
    }
  } else if (const auto* failed = std::get_if<ssh::CommandErrorStatus>(&finished.status)) {
    object["error"] = failed->text;
  } else {
    object["error"] = "the task that ran the command ended without a result";
  }
  return object;
}

Json not_active(const std::string& exec_id) {
  return Json{{"success", false}, {"execId", exec_id}, {"state", "not_active"}};
}

Json interrupt_one(const ToolServerState& state, const Json& arguments, const Coverage& coverage) {
  const std::string* exec_id = nullptr;
  try {
    exec_id = &tool_arg_required_str(arguments, "execId");
  } catch (const base::Error& missing) {
    throw base::Error::wrap("action=interrupt needs the execId of the command", missing);
  }
  const std::optional<ssh::ExecId> parsed = ssh::parse_exec_id(*exec_id);
  if (!parsed) {
    throw base::Error(*exec_id + " is not an execId as list and command results give it",
                      base::ErrorKind::invalid_input);
  }
  const ssh::CommandOwner caller = state.runtime.instance_number;
  if (!state.commands || parsed->stamp != state.commands->instance_stamp()) return not_active(*exec_id);
  std::optional<ssh::CommandOwner> owner;
  if (!coverage.all_clients) owner = caller;
  const ssh::CommandLookup found =
      state.commands->stop_one(parsed->stamp, parsed->number, owner, ssh::StopCause::interrupted);
  switch (found.state) {
    case ssh::CommandLookup::State::requested: {
      Json object = summary(*found.running, caller);
      object["success"] = true;
      object["state"] = "requested";
      return object;
    }
    case ssh::CommandLookup::State::ended: return ended_object(*found.finished, caller);
    case ssh::CommandLookup::State::not_active: break;
  }
  return not_active(*exec_id);
}

}  // namespace

Json interrupt_tool_run(const ToolServerState& state, const Json& arguments) {
  const Json object = arguments.is_object() ? arguments : Json::object();
  const std::string& action = tool_arg_required_str(object, "action");
  const Coverage coverage = coverage_of(state, object);
  Json result;
  if (action == "list") {
    const ssh::CommandOwner caller = state.runtime.instance_number;
    Json executions = Json::array();
    if (state.commands) {
      std::optional<ssh::CommandOwner> owner;
      if (!coverage.all_clients) owner = caller;
      for (const ssh::ActiveCommand& command : state.commands->list_running(owner)) {
        executions.push_back(summary(command, caller));
      }
    }
    result = Json{{"success", true}, {"executions", std::move(executions)}};
  } else if (action == "interrupt") {
    result = interrupt_one(state, object, coverage);
  } else {
    throw base::Error("unsupported action: " + action, base::ErrorKind::invalid_input);
  }
  if (coverage.refused) result["note"] = std::string(kAllClientsRefusedNote);
  return result;
}

}  // namespace fernquill::tools
