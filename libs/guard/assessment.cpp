#include "guard/assessment.h"

#include <algorithm>

#include "guard/paths/resolved_path.h"
#include "guard/paths/shell_state.h"
#include "guard/syntax/walker.h"

namespace fernquill::guard {

namespace {

PathRef resolve_working_directory(std::optional<std::string_view> wd, ShellDialect dialect) {
  if (!wd) return nullptr;
  std::string_view text = *wd;
  std::optional<ResolvedPath> resolved;
  if (!text.empty() && text[0] == '~') {
    std::string_view rest = text.substr(1);
    bool separator = !rest.empty() && (rest[0] == '/' || (dialect == ShellDialect::powershell && rest[0] == '\\'));
    if (!rest.empty() && !separator) return nullptr;
    ResolvedPath home;
    home.root = PathRoot::Home;
    resolved = resolve_path_text(rest, {}, dialect, nullptr, &home);
  } else {
    resolved = resolve_path_text(text, {}, dialect, nullptr, nullptr);
  }
  if (!resolved) return nullptr;
  return std::make_shared<const ResolvedPath>(std::move(*resolved));
}

bool finding_less(const GuardFinding& a, const GuardFinding& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.code < b.code;
}

}  // namespace

GuardAssessment assess_command(std::string_view text, ShellDialect dialect,
                               std::optional<std::string_view> working_directory) {
  GuardAssessment result;
  if (text.size() > max_command_bytes) {
    result.unassessed_reason = reason::too_long;
    return result;
  }
  ShellState state = initial_shell_state(resolve_working_directory(working_directory, dialect));
  std::shared_ptr<WorkBudget> budget = state.budget;
  AssessmentContext context;
  StateResult walked = walk_command_line(text, TextMap{}, dialect, std::move(state), 0, true, context);
  auto& findings = context.findings;
  std::stable_sort(findings.begin(), findings.end(), finding_less);
  std::vector<GuardFinding> unique;
  for (const auto& f : findings) {
    if (!unique.empty() && unique.back().start == f.start && unique.back().end == f.end &&
        unique.back().code == f.code) {
      unique.back().possible = unique.back().possible && f.possible;
      continue;
    }
    unique.push_back(f);
  }
  result.findings = std::move(unique);
  if (budget->exhausted)
    result.unassessed_reason = reason::work_limit;
  else if (context.reason)
    result.unassessed_reason = *context.reason;
  else if (!walked.error.empty())
    result.unassessed_reason = walked.error;
  return result;
}

GuardDecision decide_by_guard_modes(const GuardAssessment& assessment, GuardMode guard, GuardMode guard_lifecycle) {
  GuardDecision decision;
  std::vector<GuardFinding> deny;
  std::vector<GuardFinding> confirm;
  for (const auto& f : assessment.findings) {
    GuardMode mode = f.category == GuardCategory::destructive ? guard : guard_lifecycle;
    if (mode == GuardMode::deny) deny.push_back(f);
    if (mode == GuardMode::confirm) confirm.push_back(f);
  }
  const bool unassessed = !assessment.assessed();
  if (!deny.empty()) {
    decision.kind = GuardDecision::Kind::deny;
    decision.findings = std::move(deny);
    decision.unassessed = unassessed;
  } else if (unassessed && (guard == GuardMode::deny || guard_lifecycle == GuardMode::deny)) {
    decision.kind = GuardDecision::Kind::deny;
    decision.unassessed = true;
  } else if (!confirm.empty()) {
    decision.kind = GuardDecision::Kind::confirm;
    decision.findings = std::move(confirm);
  } else {
    decision.kind = GuardDecision::Kind::allow;
    decision.unassessed = unassessed;
  }
  return decision;
}

}  // namespace fernquill::guard
