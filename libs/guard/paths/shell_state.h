#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "guard/dialect.h"
#include "guard/lexer/tokens.h"
#include "guard/paths/facts.h"
#include "guard/paths/resolved_path.h"
#include "guard/work_budget.h"

namespace fernquill::guard {

inline constexpr std::size_t max_directory_candidates = 4;

struct DirectoryCandidate {
  PathRef path;  // null: the directory is unknown
  bool uncertain = false;
};

using CandidateList = std::vector<DirectoryCandidate>;

// The guard's knowledge of the remote shell at one point of the line.
struct ShellState {
  CandidateList candidates;
  FactTree tree;
  std::shared_ptr<const LocationOverlay> overlay;
  std::shared_ptr<WorkBudget> budget;
  bool standard_locations = true;

  WorkBudget& work() const { return *budget; }
};

// A path operand as callers pass it: the word, where the operand begins in
// its value, and whether glob characters are ordinary characters.
struct PathOperand {
  const ShellWord* word = nullptr;
  std::size_t offset = 0;
  bool literal = false;
};

ShellState initial_shell_state(PathRef working_directory);

void add_directory_candidate(CandidateList& list, PathRef path, bool uncertain);
void unknown_directory(CandidateList& list);
void change_directory(ShellState& state, const std::optional<PathOperand>& operand, ShellDialect dialect);
void change_drive_directory(ShellState& state, const PathOperand& operand);
void directory_after_change(const ShellState& state, CandidateList& result, const std::optional<PathOperand>& operand);
ShellState child_process_state(const ShellState& state);
void widen_state(ShellState& state);
ShellState widened_copy(const ShellState& source);
void absorb_widened_state(ShellState& state, ShellState other);
// A copy with every candidate flagged uncertain.
ShellState flagged(const ShellState& state);

}  // namespace fernquill::guard
