#include "tools/execution_plan.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/error.h"
#include "identity/transcript.h"
#include "ssh/exec/command_launch.h"
#include "ssh/runtime/resolve_target.h"
#include "ssh/runtime/sha256.h"
#include "tools/server_mode_check.h"
#include "tools/tool_outcome.h"

namespace fernquill::tools {

namespace {

using boost::asio::awaitable;
using Json = nlohmann::json;

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           const char folded = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
           return folded == b;
         });
}

bool platform_is(const config::ServerConfig& target, std::string_view lower) {
  return target.platform && equals_ascii_lower(*target.platform, lower);
}

[[noreturn]] void fail(std::string message) {
  throw base::Error(std::move(message), base::ErrorKind::invalid_input);
}

ModeCheckRequest mode_request(const ExecOptions& options) {
  ModeCheckRequest request;
  request.tool = std::string(exec_kind_tool(options.kind));
  request.operation = "command";
  request.role = ServerRole::target;
  switch (options.kind) {
    case ExecKind::execute:
    case ExecKind::group:
    case ExecKind::job:
      request.access = AccessClass::execute;
      request.command = options.command;
      break;
    case ExecKind::session_send:
      request.access = AccessClass::execute;
      break;
    case ExecKind::sudo:
    case ExecKind::deploy:
      request.access = AccessClass::admin;
      break;
  }
  return request;
}

bool accepts_sandbox(ExecKind kind) {
  return kind == ExecKind::execute || kind == ExecKind::group || kind == ExecKind::job;
}

enum class SandboxRequest { off, workspace, process };

const Json* member(const Json& arguments, std::string_view name) {
  const auto it = arguments.find(name);
  return it == arguments.end() ? nullptr : &*it;
}

SandboxRequest read_sandbox_request(const ExecOptions& options, const config::ServerConfig& target) {
  const Json* sandbox = member(options.arguments, "sandbox");
  const Json* writable = member(options.arguments, "writablePaths");
  if (sandbox == nullptr && writable == nullptr) return SandboxRequest::off;
  if (!accepts_sandbox(options.kind)) fail("this tool does not accept sandbox or writablePaths arguments");
  if (sandbox == nullptr) return SandboxRequest::off;
  if (sandbox->is_string()) {
    const auto& word = sandbox->get_ref<const std::string&>();
    if (word == "off") return SandboxRequest::off;
    if (word == "workspace") {
      if (target.platform && !platform_is(target, "linux")) fail("the requested sandbox is unavailable on this platform");
      return SandboxRequest::workspace;
    }
    if (word == "process") {
      if (!platform_is(target, "windows")) fail("the requested sandbox is unavailable on this platform");
      return SandboxRequest::process;
    }
  }
  fail("sandbox must be off, workspace or process");
}

std::optional<SandboxPlan> plan_sandbox(const ExecOptions& options, const config::ServerConfig& target,
                                        const std::optional<std::string>& cwd) {
  const SandboxRequest request = read_sandbox_request(options, target);
  const Json* writable = member(options.arguments, "writablePaths");
  const std::string& configured = target.policy.sandbox;
  bool workspace = false;
  if (configured == "workspace") {
    workspace = true;
  } else if (configured == "process") {
    workspace = false;
  } else if (request == SandboxRequest::off) {
    if (writable != nullptr) fail("writablePaths requires the workspace sandbox");
    return std::nullopt;
  } else {
    workspace = request == SandboxRequest::workspace;
  }

  SandboxPlan plan;
  plan.cwd = cwd;
  plan.cwd_declared = options.cwd_given;
  if (!workspace) {
    if (writable != nullptr) fail("the process sandbox does not accept writablePaths");
    plan.profile = "process";
    return plan;
  }
  if (options.kind == ExecKind::sudo) fail("ssh_execute_sudo cannot run in the workspace sandbox");
  const bool from_request_only = configured != "workspace";
  if (from_request_only && !options.cwd_given) fail("the requested workspace sandbox requires an explicit cwd");
  plan.roots = target.policy.sandbox_writable_roots;
  if (!from_request_only && plan.roots.empty()) fail("the required workspace sandbox has no configured writable roots");
  if (writable != nullptr) {
    if (!writable->is_array()) fail("writablePaths must be an array of paths");
    for (const Json& element : *writable) plan.writable.push_back(writable_path_arg(element));
  }
  plan.profile = "workspace";
  return plan;
}

std::uint64_t job_limit_arg(const Json& arguments, std::string_view name, std::uint64_t fallback) {
  const Json* value = member(arguments, name);
  if (value == nullptr) return fallback;
  const auto number = json_unsigned(*value);
  if (!number) fail(std::string(name) + " must be an unsigned integer");
  return *number;
}

std::optional<JobLimits> plan_job_limits(const ExecOptions& options) {
  if (options.kind != ExecKind::job) return std::nullopt;
  JobLimits limits;
  if (member(options.arguments, "maxRuntimeMs") != nullptr) {
    limits.max_runtime_ms = job_limit_arg(options.arguments, "maxRuntimeMs", 0);
  }
  limits.log_limit_bytes = job_limit_arg(options.arguments, "logLimitBytes", kDefaultLogLimitBytes);
  if (limits.log_limit_bytes > kDefaultLogLimitBytes) fail("logLimitBytes exceeds 64 MiB per stream");
  return limits;
}

std::optional<TerminalRequest> plan_terminal(const ExecOptions& options, bool sandboxed) {
  const Json* pty = member(options.arguments, "pty");
  if (pty == nullptr) return std::nullopt;
  if (!pty->is_boolean()) fail("pty must be a boolean");
  if (!pty->get<bool>()) return std::nullopt;
  if (options.kind != ExecKind::execute && options.kind != ExecKind::sudo) fail("this tool does not accept PTY execution");
  TerminalRequest terminal;
  terminal.cols = exec_cols_rows_arg(options.arguments, "cols", 120);
  terminal.rows = exec_cols_rows_arg(options.arguments, "rows", 40);
  if (sandboxed) throw CodedToolError("pty_conflicts_with_sandbox", "PTY execution cannot use a sandbox.");
  return terminal;
}

std::array<std::uint8_t, 32> password_fingerprint(const confirmation::ConfirmationKeys& keys,
                                                  const base::SecretString& password) {
  std::array<std::uint8_t, 32> tag{};
  unsigned int length = 0;
  const auto key = keys.credential.reveal();
  const std::string_view text = password.reveal();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes, text.size(), tag.data(), &length) ==
          nullptr ||
      length != tag.size()) {
    throw base::Error("computing the sudo password fingerprint failed");
  }
  return tag;
}

identity::Transcript push_raw(identity::Transcript transcript, std::span<const std::uint8_t> bytes) {
  transcript.insert(transcript.end(), bytes.begin(), bytes.end());
  return transcript;
}

identity::Transcript push_u16(identity::Transcript transcript, std::uint16_t value) {
  transcript.push_back(static_cast<std::uint8_t>(value >> 8));
  transcript.push_back(static_cast<std::uint8_t>(value & 0xFF));
  return transcript;
}

confirmation::PlanDigest plan_stamp(const ExecutionPlan& plan, confirmation::ConfirmationStore& store) {
  identity::Transcript t;
  t = identity::transcript_push_field(std::move(t), kExecutionPlanLabel);
  t = identity::transcript_push_field(std::move(t), plan.tool());
  t = push_raw(std::move(t), plan.target_stamp);
  t = identity::transcript_push_field(std::move(t), plan.options.command);
  t = identity::transcript_push_u64(std::move(t), plan.options.timeout_ms);
  t = identity::transcript_push_field(std::move(t), execution_contract(plan).dump());
  if (plan.job) {
    const Json limits{{"maxRuntimeMs", plan.job->max_runtime_ms ? Json(*plan.job->max_runtime_ms) : Json(nullptr)},
                      {"logLimitBytes", plan.job->log_limit_bytes}};
    t = identity::transcript_push_field(std::move(t), limits.dump());
  }
  if (plan.options.kind == ExecKind::sudo) {
    t = push_u16(std::move(t), static_cast<std::uint16_t>(plan.sudo_source));
    if (const auto password = plan.sudo_password()) {
      const auto keys = confirmation::confirmation_keys_get(store);
      t = push_raw(std::move(t), password_fingerprint(*keys, *password));
    }
  }
  return ssh::sha256_digest(t);
}

std::optional<GuardOutcome> plan_guard(const ExecutionPlan& plan) {
  const auto [destructive, lifecycle] =
      server_guard_actions(plan.target.policy.guard, plan.target.policy.guard_lifecycle);
  if (destructive == guard::GuardMode::off && lifecycle == guard::GuardMode::off) return std::nullopt;
  const guard::ShellDialect dialect =
      ssh::server_platform_is_windows(plan.target) ? guard::ShellDialect::powershell : guard::ShellDialect::posix;
  std::optional<std::string_view> cwd;
  if (plan.cwd) cwd = *plan.cwd;
  GuardOutcome outcome;
  outcome.assessment = guard_assess_command(plan.options.command, dialect, cwd);
  outcome.decision = guard::decide_by_guard_modes(outcome.assessment, destructive, lifecycle);
  return outcome;
}

}  // namespace

std::optional<base::SecretString> ExecutionPlan::sudo_password() const {
  switch (sudo_source) {
    case SudoPasswordSource::argument: return options.password;
    case SudoPasswordSource::configured: return target.sudo_password;
    case SudoPasswordSource::none: break;
  }
  return std::nullopt;
}

guard::GuardAssessment guard_assess_command(std::string_view command, guard::ShellDialect dialect,
                                            std::optional<std::string_view> working_directory) {
  guard::GuardAssessment assessment = guard::assess_command(command, dialect, working_directory);
  auto key = [](const guard::GuardFinding& f) { return std::tie(f.start, f.end, f.code); };
  std::stable_sort(assessment.findings.begin(), assessment.findings.end(),
                   [&](const guard::GuardFinding& a, const guard::GuardFinding& b) { return key(a) < key(b); });
  std::vector<guard::GuardFinding> merged;
  for (const guard::GuardFinding& finding : assessment.findings) {
    if (!merged.empty() && key(merged.back()) == key(finding)) {
      // Certain only when both were certain.
      merged.back().possible = merged.back().possible || finding.possible;
      continue;
    }
    merged.push_back(finding);
  }
  assessment.findings = std::move(merged);
  return assessment;
}

nlohmann::ordered_json execution_contract(const ExecutionPlan& plan) {
  using Ordered = nlohmann::ordered_json;
  Ordered sandbox(nullptr);
  if (plan.sandbox) {
    sandbox = Ordered::object();
    sandbox["profile"] = plan.sandbox->profile;
    sandbox["cwd"] = plan.sandbox->cwd ? Ordered(*plan.sandbox->cwd) : Ordered(nullptr);
    sandbox["cwdDeclared"] = plan.sandbox->cwd_declared;
    sandbox["writable"] = plan.sandbox->writable;
    sandbox["roots"] = plan.sandbox->roots;
  }
  Ordered terminal(nullptr);
  if (plan.pty) {
    terminal = Ordered::object();
    terminal["cols"] = plan.pty->cols;
    terminal["rows"] = plan.pty->rows;
  }
  Ordered contract = Ordered::array();
  contract.push_back(plan.cwd ? Ordered(*plan.cwd) : Ordered(nullptr));
  contract.push_back(plan.options.session_context ? Ordered(*plan.options.session_context) : Ordered(nullptr));
  contract.push_back(std::move(sandbox));
  contract.push_back(std::move(terminal));
  return contract;
}

awaitable<ExecutionPlan> execute_plan_command(ExecOptions options, ssh::SshRuntime runtime,
                                              std::shared_ptr<confirmation::ConfirmationStore> store) {
  ExecutionPlan plan;
  auto resolving = ssh::ssh_resolve_target(runtime, options.server);
  plan.target = co_await std::move(resolving);
  plan.options = std::move(options);
  const ExecOptions& opts = plan.options;

  if (opts.kind == ExecKind::sudo && platform_is(plan.target, "windows")) {
    fail("ssh_execute_sudo is not available on Windows servers");
  }
  ensure_server_mode_permits(plan.target, mode_request(opts));

  auto stamping = ssh::command_target_stamp(runtime, plan.target);
  plan.target_stamp = co_await std::move(stamping);

  if (opts.cwd) {
    plan.cwd = opts.cwd;
  } else if (plan.target.default_dir) {
    plan.cwd = plan.target.default_dir;
  }
  plan.cwd_declared = opts.cwd_given;
  plan.sandbox = plan_sandbox(opts, plan.target, plan.cwd);
  plan.job = plan_job_limits(opts);
  plan.pty = plan_terminal(opts, plan.sandbox.has_value());
  plan.guard = plan_guard(plan);

  if (opts.kind == ExecKind::sudo) {
    if (opts.password) {
      plan.sudo_source = SudoPasswordSource::argument;
    } else if (plan.target.sudo_password) {
      plan.sudo_source = SudoPasswordSource::configured;
    }
  }
  plan.stamp = plan_stamp(plan, *store);
  co_return plan;
}

confirmation::GatePlan gate_plan_of(ExecutionPlan plan) {
  confirmation::GatePlan gate;
  gate.digest = plan.stamp;
  gate.command = plan.options.command;
  confirmation::PlanTarget target;
  target.name = plan.options.server;
  if (plan.guard) {
    const guard::GuardDecision& decision = plan.guard->decision;
    switch (decision.kind) {
      case guard::GuardDecision::Kind::allow: target.decision = confirmation::GuardDecisionKind::allow; break;
      case guard::GuardDecision::Kind::confirm: target.decision = confirmation::GuardDecisionKind::confirm; break;
      case guard::GuardDecision::Kind::deny: target.decision = confirmation::GuardDecisionKind::deny; break;
    }
    for (const guard::GuardFinding& finding : decision.findings) {
      target.findings.push_back(confirmation::PlanFinding{finding.start, finding.end, std::string(finding.code),
                                                          std::string(finding.sentence), false});
    }
  }
  gate.targets.push_back(std::move(target));
  gate.details = std::make_shared<const ExecutionPlan>(std::move(plan));
  return gate;
}

const ExecutionPlan& execution_plan_of(const confirmation::GatePlan& plan) {
  return *std::any_cast<const std::shared_ptr<const ExecutionPlan>&>(plan.details);
}

}  // namespace fernquill::tools
