#pragma once

#include <string>
#include <vector>

#include "identity/transcript.h"

namespace fernquill::config {

// The execution policy block of a server. Members keep the texts that were
// read; validation judges them later (see validate_server_entry).
struct ExecutionPolicy {
  std::string guard = "confirm";          // "off", "confirm" or "deny"
  std::string guard_lifecycle = "off";    // "off", "confirm" or "deny"
  std::string sandbox = "off";            // "off", "workspace" or "process"
  std::vector<std::string> sandbox_writable_roots;

  bool is_default() const;
  friend bool operator==(const ExecutionPolicy&, const ExecutionPolicy&) = default;
};

ExecutionPolicy execution_policy_default();

// Extends `transcript` with the policy's fields; a default policy leaves it
// unchanged, so records with the default policy digest as if it did not exist.
identity::Transcript execution_policy_transcript(identity::Transcript transcript, const ExecutionPolicy& policy);

}  // namespace fernquill::config
