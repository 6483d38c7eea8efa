#pragma once

#include <cstdint>

namespace fernquill::guard {

inline constexpr std::uint64_t work_budget_units = 4194304;

// The work allowance of one assessment, shared by every state and nested walk.
struct WorkBudget {
  std::uint64_t remaining = work_budget_units;
  bool exhausted = false;
};

// Pays `units` before a costly step; false (and exhausted from then on) when
// the budget cannot pay.
inline bool charge_work(WorkBudget& budget, std::uint64_t units) {
  if (budget.exhausted || units > budget.remaining) {
    budget.exhausted = true;
    return false;
  }
  budget.remaining -= units;
  return true;
}

}  // namespace fernquill::guard
