#pragma once

#include "guard/posix/prefixes.h"
#include "guard/syntax/walker.h"

namespace fernquill::guard {

OutcomeResult assess_simple_command(SyntaxWalker& w, const SimpleCommand& command, ShellState state,
                                    unsigned depth, bool after_or);

struct LeadingAssignment {
  std::string name;
  const ShellWord* word = nullptr;
  std::size_t value_offset = 0;
};

ShellState nested_shell_state(const ShellState& entry, const std::vector<LeadingAssignment>& assignments,
                              const PrefixScan& scan);

struct EffectList;
void windows_shell_effects(SyntaxWalker& w, std::string_view name, const std::vector<const ShellWord*>& args,
                           const ShellState& state, unsigned depth, EffectList& effects);

}  // namespace fernquill::guard
