#include "tools/sandbox_report.h"

namespace fernquill::tools {

namespace {

nlohmann::json workspace_json(const WorkspaceSandboxReport& report) {
  nlohmann::json out = nlohmann::json::object();
  out["profile"] = "workspace";
  out["abi"] = report.abi;
  out["writablePaths"] = report.writable_paths;
  out["tmpRetained"] = report.tmp_retained;
  if (report.tmp_path) out["tmpPath"] = *report.tmp_path;
  return out;
}

nlohmann::json process_json(const ProcessSandboxReport& report) {
  nlohmann::json out = nlohmann::json::object();
  out["profile"] = "process";
  out["remainingPrivileges"] = report.remaining_privileges;
  out["administratorsDenyOnly"] = report.administrators_deny_only;
  out["administratorsPresent"] = report.administrators_present;
  out["integrityRid"] = report.integrity_rid;
  out["ownerIsUser"] = report.owner_is_user;
  out["defaultDaclAllowsUser"] = report.default_dacl_allows_user;
  out["jobKillOnCloseAtLaunch"] = report.job_kill_on_close_at_launch;
  out["jobBreakawayAllowed"] = report.job_breakaway_allowed;
  return out;
}

struct SandboxJson {
  nlohmann::json operator()(const WorkspaceSandboxReport& report) const { return workspace_json(report); }
  nlohmann::json operator()(const ProcessSandboxReport& report) const { return process_json(report); }
};

}  // namespace

nlohmann::json sandbox_report_json(const SandboxReport& report) { return std::visit(SandboxJson{}, report); }

}  // namespace fernquill::tools
