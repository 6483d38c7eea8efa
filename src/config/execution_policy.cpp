#include "config/execution_policy.h"

namespace fernquill::config {

bool ExecutionPolicy::is_default() const {
  return guard == "confirm" && guard_lifecycle == "off" && sandbox == "off" && sandbox_writable_roots.empty();
}

ExecutionPolicy execution_policy_default() { return ExecutionPolicy{}; }

identity::Transcript execution_policy_transcript(identity::Transcript transcript, const ExecutionPolicy& policy) {
  if (policy.is_default()) return transcript;
  transcript = identity::transcript_push_field(std::move(transcript), "fernquill-execution-policy-v1");
  transcript = identity::transcript_push_field(std::move(transcript), policy.guard);
  transcript = identity::transcript_push_field(std::move(transcript), policy.guard_lifecycle);
  transcript = identity::transcript_push_field(std::move(transcript), policy.sandbox);
  transcript = identity::transcript_push_u64(std::move(transcript), policy.sandbox_writable_roots.size());
  for (const auto& root : policy.sandbox_writable_roots) {
    transcript = identity::transcript_push_field(std::move(transcript), root);
  }
  return transcript;
}

}  // namespace fernquill::config
