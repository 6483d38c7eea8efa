#pragma once

#include <string_view>
#include <vector>

#include "guard/dialect.h"
#include "guard/lexer/tokens.h"

namespace fernquill::guard {

LexResult lex_command_line(std::string_view text, ShellDialect dialect,
                           PosixReading reading = PosixReading::bash);

// True when there are at least as many words as texts and each leading word
// has no expansions and equals the text.
bool words_start_with(const std::vector<const ShellWord*>& words,
                      const std::vector<std::string_view>& texts);

}  // namespace fernquill::guard
