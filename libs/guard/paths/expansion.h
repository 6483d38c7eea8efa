#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guard/lexer/tokens.h"
#include "guard/paths/shell_state.h"

namespace fernquill::guard {

inline constexpr std::size_t max_expanded_word = 32768;
inline constexpr std::string_view unknown_component = "fernquill-unknown-component";

struct PathExpansion {
  std::string text;
  std::vector<std::size_t> stars;
  std::optional<ResolvedPath> base;
  bool depends_on_working_directory = false;
  bool base_unknown = false;
  bool had_unknown = false;
};

enum class ExpansionMode : std::uint8_t { exact, empty, placeholder };

struct ChoiceVariable {
  std::string name;
  bool paths = false;
  std::vector<std::string> texts;
  std::vector<PathRef> path_alternatives;
  std::size_t count = 0;
};

struct ChoiceVariables {
  std::vector<ChoiceVariable> entries;
  std::size_t combinations = 1;
};

ChoiceVariables collect_choice_variables(const ShellWord& word, std::size_t start, ShellDialect dialect,
                                         const ShellState& state);

// `candidate` is the working-directory candidate's path (null when unknown).
std::optional<PathExpansion> expand_path_word(const ShellWord& word, std::size_t start, ShellDialect dialect,
                                              const ShellState& state, const ResolvedPath* candidate,
                                              ExpansionMode mode, const ChoiceVariables& choices,
                                              std::size_t combination);

PathFact evaluate_value_word(const ShellState& state, const ShellWord& word, std::size_t start);

enum class Emptiness : std::uint8_t { empty = 0, non_empty = 1, unknown = 2 };
Emptiness variable_emptiness(const ShellState& state, std::string_view name);

// Whether the operand can name a location of the class.
ProtectionReach path_reaches_class(const PathOperand& operand, ShellDialect dialect, const ShellState& state,
                                   ProtectionClass cls);
ProtectionReach working_directory_is_protected(const CandidateList& candidates);

}  // namespace fernquill::guard
