#pragma once

// What a sandboxed command (a detached job or a command run through the
// file agent) reports about the sandbox it actually ran in.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace fernquill::tools {

// The Linux file-system sandbox.
struct WorkspaceSandboxReport {
  std::uint32_t abi = 0;  // the sandbox interface version in force
  std::vector<std::string> writable_paths;
  bool tmp_retained = false;  // the private temporary directory was kept
  std::optional<std::string> tmp_path;
  friend bool operator==(const WorkspaceSandboxReport&, const WorkspaceSandboxReport&) = default;
};

// The Windows restricted process.
struct ProcessSandboxReport {
  std::vector<std::string> remaining_privileges;
  std::uint32_t administrators_deny_only = 0;
  bool administrators_present = false;
  std::uint32_t integrity_rid = 0;
  bool owner_is_user = false;
  bool default_dacl_allows_user = false;
  bool job_kill_on_close_at_launch = false;
  bool job_breakaway_allowed = false;
  friend bool operator==(const ProcessSandboxReport&, const ProcessSandboxReport&) = default;
};

using SandboxReport = std::variant<WorkspaceSandboxReport, ProcessSandboxReport>;

// The report as the tools show it: `profile` ("workspace" or "process") and
// that profile's members. A workspace report without a temporary path has no
// `tmpPath` member.
nlohmann::json sandbox_report_json(const SandboxReport& report);

}  // namespace fernquill::tools
