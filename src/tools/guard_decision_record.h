#pragma once

// The audit of the guard's decisions: which finding on which server led to
// a confirmation or a refusal, how the user answered, and over which
// channel the question went. Recording never decides anything and never
// fails the call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/execution_plan.h"

namespace fernquill::tools {

struct GuardDecisionAuditEntry {
  std::string server;
  std::optional<std::string> protocol_version;
  std::optional<std::string> client;
  std::string decision;  // "confirm" or "deny"
  std::string outcome;   // "accepted" or a confirmation code
  std::optional<std::string> rule;
  std::optional<std::string> category;  // "lifecycle" or "destructive"
  std::optional<std::string> channel;   // "mrtr" or "elicitation", for "accepted" only
  friend bool operator==(const GuardDecisionAuditEntry&, const GuardDecisionAuditEntry&) = default;
};

// Where the tool server keeps the audit of guard decisions.
class GuardDecisionSink {
 public:
  virtual ~GuardDecisionSink() = default;
  // Whether the sink takes records at all.
  virtual bool accepts() const = 0;
  // Takes one batch; throws when it could not be kept.
  virtual void record(std::vector<GuardDecisionAuditEntry> entries) = 0;
};

struct GuardDecisionCaller {
  std::optional<std::string> protocol_version;
  std::optional<std::string> client;
};

// The entries of one decision (see the .cpp for which plans give which).
std::vector<GuardDecisionAuditEntry> guard_decision_entries(std::string_view decision, std::string_view outcome,
                                                            const std::vector<const ExecutionPlan*>& plans,
                                                            const GuardDecisionCaller& caller);

// Hands the entries to the sink in one batch; a failing sink is logged as a
// warning and swallowed.
void execute_record_guard_decision(GuardDecisionSink* sink, std::string_view decision, std::string_view outcome,
                                   const std::vector<const ExecutionPlan*>& plans, const GuardDecisionCaller& caller);

}  // namespace fernquill::tools
