#pragma once

#include <string_view>

#include "guard/paths/shell_state.h"
#include "guard/syntax/effects.h"

namespace fernquill::guard {

// The find row of the command table: raises find_delete_protected for start
// points that reach a protected directory when the expression deletes
// without restriction. Returns a sentence when the expression cannot be read.
Sentence find_command_effects(const Words& args, const ShellState& state, std::string_view text,
                              EffectList& effects);

bool regex_restricts(std::string_view regex);

}  // namespace fernquill::guard
