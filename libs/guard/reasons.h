#pragma once

#include <string_view>

namespace fernquill::guard {

// A reason sentence. Every sentence the guard reports is one of the fixed
// texts below; an empty view means "no reason".
using Sentence = std::string_view;

namespace reason {
inline constexpr Sentence too_long = "Command exceeds the 256 KiB assessment limit";
inline constexpr Sentence work_limit = "Command exceeds the assessment work limit";
inline constexpr Sentence nul = "Command contains a NUL character";
inline constexpr Sentence unterminated_quote = "Unterminated shell quote";
inline constexpr Sentence ends_in_escape = "Command ends in a shell escape";
inline constexpr Sentence ends_in_ansi_escape = "Command ends in an ANSI shell escape";
inline constexpr Sentence invalid_ansi_escape = "Invalid ANSI shell escape";
inline constexpr Sentence ps_block_comment = "Unterminated PowerShell block comment";
inline constexpr Sentence ps_here_string = "Unterminated PowerShell here-string";
inline constexpr Sentence ps_here_string_expansion = "Unterminated expansion in PowerShell here-string";
inline constexpr Sentence ps_script_block = "Unterminated PowerShell script block";
inline constexpr Sentence unterminated_expansion = "Unterminated shell expansion";
inline constexpr Sentence unterminated_backtick = "Unterminated backtick command substitution";
inline constexpr Sentence expansion_nesting = "Shell expansions exceed the assessment nesting limit";
inline constexpr Sentence heredoc_delimiter = "Here-document is missing its delimiter";
inline constexpr Sentence heredoc_terminator = "Here-document is missing its terminator";
inline constexpr Sentence heredoc_expansion = "Unterminated expansion in here-document";
inline constexpr Sentence heredoc_backtick = "Unterminated backtick command in here-document";
inline constexpr Sentence nested_heredoc = "Cannot determine where the nested here-document begins";
inline constexpr Sentence command_nesting = "Shell commands exceed the assessment nesting limit";
inline constexpr Sentence missing_command = "Shell operator is missing a command";
inline constexpr Sentence boundaries = "Cannot determine shell command boundaries";
inline constexpr Sentence redirection_target = "Shell redirection is missing its target";
inline constexpr Sentence unterminated_group = "Unterminated shell command group";
inline constexpr Sentence compound_boundaries = "Cannot determine shell compound command boundaries";
inline constexpr Sentence for_loop = "Unrecognized for loop";
inline constexpr Sentence for_body = "For loop is missing its body";
inline constexpr Sentence control_flow = "Shell control flow is assessed without its surrounding state";
inline constexpr Sentence ps_compound = "Cannot determine PowerShell compound command boundaries";
inline constexpr Sentence find_structure = "Cannot determine the structure of the find expression";
inline constexpr Sentence find_nesting = "find expressions exceed the assessment nesting limit";
// A command runs text that the guard has not read: a shell reading its
// standard input, eval, Invoke-Expression, an encoded command, a command
// string nested deeper than the guard follows, or a command word whose
// program cannot be named.
inline constexpr Sentence unread_text = "Command runs text that the guard cannot read";
// bash turns a word such as /{etc,usr} into several words; the guard does not
// follow brace expansion.
inline constexpr Sentence brace_expansion = "Shell brace expansion is not assessed";
}  // namespace reason

}  // namespace fernquill::guard
