#pragma once

#include <optional>
#include <string_view>

#include "guard/syntax/effects.h"
#include "guard/syntax/walker.h"

namespace fernquill::guard {

CommandOutcome builtin_outcome(std::string_view name, bool builtins_apply, const Words& args, ShellState state);
CommandOutcome both_outcomes(ShellState state);
CommandOutcome unknown_directory_outcome(ShellState state);
CommandOutcome cmd_cd_outcome(ShellState state, const PathOperand& operand);
bool is_definite_exit(const ShellWord& command, const Words& args);
std::optional<std::size_t> parse_loop_count(std::string_view text);
std::optional<std::string> single_expansion_name(const ShellWord& word);

}  // namespace fernquill::guard
