#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "guard/dialect.h"
#include "guard/lexer/tokens.h"
#include "guard/paths/resolved_path.h"
#include "guard/paths/shell_state.h"
#include "guard/reasons.h"

namespace fernquill::guard {

struct CommandEffect {
  std::uint8_t rule = 0;
  bool possible = false;
};

// At most one effect per rule, in the order rules were first raised.
struct EffectList {
  std::vector<CommandEffect> items;
};

using Words = std::vector<const ShellWord*>;

void raise_rule(EffectList& effects, std::uint8_t rule, bool possible);
void raise_from_reach(EffectList& effects, std::uint8_t rule, ProtectionReach reach);
void raise_recursive_permissions(EffectList& effects, const PathOperand& operand, ShellDialect dialect,
                                 const ShellState& state);

// The text of a command word after its last "/".
std::string_view command_basename(std::string_view word);

bool names_ssh_unit(const Words& words);

// Effects of a POSIX program from the command table; returns a sentence only
// when the command could not be assessed.
Sentence posix_command_effects(std::string_view name, const Words& args, const ShellState& run_state,
                               std::string_view text, EffectList& effects);

// Effects of one output redirection.
void redirection_effects(int kind, const ShellWord& target, ShellDialect dialect, const ShellState& state,
                         EffectList& effects);

}  // namespace fernquill::guard
