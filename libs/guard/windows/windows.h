#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "guard/syntax/effects.h"
#include "guard/syntax/walker.h"

namespace fernquill::guard {

std::string normalize_windows_command_name(std::string_view text);

enum class SwitchValue : std::uint8_t { false_value = 0, true_value = 1, unknown = 2 };
SwitchValue parse_switch_value(std::string_view text);

struct PowerShellParameters {
  std::vector<PathOperand> operands;
  bool what_if = false;
  bool recurse = false;
  bool stop_on_error = false;
  SwitchValue enabled = SwitchValue::unknown;
};

PowerShellParameters bind_powershell_parameters(const Words& args);

OutcomeResult assess_powershell_command(SyntaxWalker& w, std::string_view command_text, bool quoted,
                                        const Words& args, ShellState state, EffectList& effects, unsigned depth);
void powershell_command_effects(std::string_view name, const Words& args, const ShellState& state,
                                EffectList& effects);
void assess_cmd_command(const ShellWord& command, const Words& args, const ShellState& state, EffectList& effects);
void windows_program_effects(std::string_view name, const Words& args, ShellDialect dialect, const ShellState& state,
                             EffectList& effects);

}  // namespace fernquill::guard
