#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fernquill::confirmation {

// One guard finding as the confirmation question shows it.
struct PlanFinding {
  std::uint64_t start = 0;  // byte offsets into the command text
  std::uint64_t end = 0;
  std::string code;     // the guard's rule code
  std::string message;  // an end-user sentence
  // The command can go on in the previous directory when a `cd` fails.
  bool cd_fallback = false;
};

// The longest command text the question shows, in bytes.
inline constexpr std::size_t question_command_limit = 512;

// What the user is asked about one command.
struct ConfirmationQuestion {
  std::vector<std::string> rules;  // rule codes of the distinct findings, in order
  std::string text;                // "Execute on {}?\n{}{}{}"
};

// Escapes what a terminal or a dialog would not show faithfully: control
// characters (U+0000 to U+001F, U+007F to U+009F) and the bidirectional
// formatting characters become visible escapes ("\n", "\r", "\t", otherwise
// "\u{XXXX}"); bytes that are not UTF-8 become "\x{XX}". Other text stays.
std::string escape_for_question(std::string_view text);

// The part of `command` between a finding's offsets; empty when the span is
// reversed, reaches past the text or cuts a UTF-8 character.
std::string_view finding_snippet(std::string_view command, std::uint64_t start, std::uint64_t end);

// Builds the rule list and the question text. `findings` are the confirm
// findings of all targets in order; duplicates (same code and span) are
// shown once. The command is cut to 512 bytes at a character boundary and
// then marked " [truncated]"; command, snippets and target names are
// escaped.
ConfirmationQuestion build_confirmation_question(const std::vector<std::string>& target_names,
                                                 std::string_view command, const std::vector<PlanFinding>& findings);

// The form: an object with the one required boolean "execute".
nlohmann::json confirmation_form_schema();

}  // namespace fernquill::confirmation
