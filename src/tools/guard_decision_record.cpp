#include "tools/guard_decision_record.h"

#include "base/log.h"
#include "confirmation/confirmation_context.h"
#include "guard/rules.h"

namespace fernquill::tools {

namespace {

constexpr std::string_view kLogTarget = "fernquill::tools::guard_decision";

GuardDecisionAuditEntry base_entry(const ExecutionPlan& plan, std::string_view decision, std::string_view outcome,
                                   const GuardDecisionCaller& caller, const std::optional<std::string>& channel) {
  GuardDecisionAuditEntry entry;
  entry.server = plan.options.server;
  entry.protocol_version = caller.protocol_version;
  entry.client = caller.client;
  entry.decision = std::string(decision);
  entry.outcome = std::string(outcome);
  entry.channel = channel;
  return entry;
}

}  // namespace

std::vector<GuardDecisionAuditEntry> guard_decision_entries(std::string_view decision, std::string_view outcome,
                                                            const std::vector<const ExecutionPlan*>& plans,
                                                            const GuardDecisionCaller& caller) {
  std::optional<std::string> channel;
  if (outcome == "accepted") {
    const bool mrtr = caller.protocol_version &&
                      *caller.protocol_version == confirmation::input_required_protocol_version;
    channel = mrtr ? "mrtr" : "elicitation";
  }
  std::vector<GuardDecisionAuditEntry> entries;
  for (const ExecutionPlan* plan : plans) {
    const guard::GuardDecision* guard_decision = plan->guard ? &plan->guard->decision : nullptr;
    const bool confirms = guard_decision && guard_decision->kind == guard::GuardDecision::Kind::confirm;
    const bool denies = guard_decision && guard_decision->kind == guard::GuardDecision::Kind::deny;
    if ((confirms && decision == "confirm") || (denies && decision == "deny")) {
      for (const guard::GuardFinding& finding : guard_decision->findings) {
        GuardDecisionAuditEntry entry = base_entry(*plan, decision, outcome, caller, channel);
        entry.rule = std::string(finding.code);
        entry.category = std::string(guard::category_name(finding.category));
        entries.push_back(std::move(entry));
      }
      if (denies && guard_decision->findings.empty() && guard_decision->unassessed) {
        entries.push_back(base_entry(*plan, decision, outcome, caller, channel));
      }
    } else if (outcome == "plan_changed") {
      entries.push_back(base_entry(*plan, decision, outcome, caller, channel));
    }
  }
  return entries;
}

void execute_record_guard_decision(GuardDecisionSink* sink, std::string_view decision, std::string_view outcome,
                                   const std::vector<const ExecutionPlan*>& plans, const GuardDecisionCaller& caller) {
  try {
    if (sink == nullptr || !sink->accepts()) return;
    std::vector<GuardDecisionAuditEntry> entries = guard_decision_entries(decision, outcome, plans, caller);
    if (entries.empty()) return;
    sink->record(std::move(entries));
  } catch (const std::exception& error) {
    log::warn(kLogTarget, "the command guard decision could not be audited", {{"error", std::string(error.what())}});
  }
}

}  // namespace fernquill::tools
