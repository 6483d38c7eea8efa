#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "guard/dialect.h"
#include "guard/reasons.h"
#include "guard/rules.h"

namespace fernquill::guard {

inline constexpr std::size_t max_command_bytes = 262144;

// One rule raised by one command; offsets are into the assessed text.
struct GuardFinding {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view code;
  std::string_view sentence;
  GuardCategory category = GuardCategory::destructive;
  bool possible = false;

  friend bool operator==(const GuardFinding&, const GuardFinding&) = default;
};

// Assessed (no reason) or unassessed (a reason sentence); findings in both.
struct GuardAssessment {
  std::vector<GuardFinding> findings;
  std::optional<Sentence> unassessed_reason;

  bool assessed() const { return !unassessed_reason.has_value(); }
};

enum class GuardMode : std::uint8_t { off = 0, confirm = 1, deny = 2 };

struct GuardDecision {
  enum class Kind : std::uint8_t { deny, confirm, allow };
  Kind kind = Kind::allow;
  std::vector<GuardFinding> findings;
  bool unassessed = false;
};

// Follows the command line as the remote shell would and reports what it
// would do to protected parts of the system. Never fails.
GuardAssessment assess_command(std::string_view text, ShellDialect dialect,
                               std::optional<std::string_view> working_directory);

GuardDecision decide_by_guard_modes(const GuardAssessment& assessment, GuardMode guard,
                                    GuardMode guard_lifecycle);

}  // namespace fernquill::guard
