#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "guard/assessment.h"
#include "guard/dialect.h"
#include "guard/lexer/tokens.h"
#include "guard/paths/shell_state.h"
#include "guard/reasons.h"

namespace fernquill::guard {

inline constexpr unsigned max_command_depth = 15;

// What every walker of one assessment shares.
struct AssessmentContext {
  std::vector<GuardFinding> findings;
  std::optional<Sentence> reason;

  // Stores a reason unless one is already stored.
  void store_reason(Sentence s) {
    if (!reason && !s.empty()) reason = s;
  }
};

// Where the bytes of a walked text stand in the top-level command line:
// one span per byte, or a base offset.
struct TextMap {
  std::shared_ptr<const std::vector<Span>> spans;
  std::size_t base = 0;

  Span carry(Span s) const;
  TextMap slice(std::size_t start, std::size_t end) const;
};

using OptState = std::optional<ShellState>;

struct CommandOutcome {
  OptState success;
  OptState failure;
};

struct PendingExit {
  ShellState state;
  unsigned level = 0;
  bool is_continue = false;
};

struct Redirection {
  int kind = 0;
  const ShellToken* target = nullptr;
};

struct SimpleCommand {
  std::vector<const ShellToken*> words;
  std::vector<Span> blocks;
  std::vector<Redirection> redirections;
  std::size_t start = 0;
  std::size_t end = 0;
  bool call_operator = false;  // PowerShell "&" before the command word
};

struct ListTerminator {
  enum class Kind { end_of_input, close_paren, reserved_words, case_item } kind = Kind::end_of_input;
  std::vector<std::string_view> words;
};

struct SyntaxWalker {
  std::string_view text;
  TextMap map;
  ShellDialect dialect = ShellDialect::posix;
  std::vector<ShellToken> tokens;
  std::size_t cursor = 0;
  Sentence lex_reason;
  std::map<std::size_t, std::vector<Substitution>> here_documents;
  std::vector<PendingExit> pending_exits;
  unsigned loop_level = 0;
  bool descend = true;
  AssessmentContext* context = nullptr;

  const ShellToken* peek() const { return cursor < tokens.size() ? &tokens[cursor] : nullptr; }
  const ShellToken* peek_at(std::size_t k) const {
    return cursor + k < tokens.size() ? &tokens[cursor + k] : nullptr;
  }
};

struct StateResult {
  OptState state;
  Sentence error;
};

struct OutcomeResult {
  CommandOutcome outcome;
  Sentence error;
};

StateResult walk_command_line(std::string_view text, const TextMap& map, ShellDialect dialect, OptState state,
                              unsigned depth, bool descend, AssessmentContext& context);
StateResult walk_list(SyntaxWalker& w, OptState state, unsigned depth, const ListTerminator& terminator);
OutcomeResult walk_command(SyntaxWalker& w, OptState state, unsigned depth, bool after_or, bool in_pipeline);

OptState join_states(OptState a, OptState b);
CommandOutcome split_outcome(const OptState& state);
OptState collect_pending_exits(SyntaxWalker& w, bool continues_only);

// Nested text services.
void assess_word_substitutions(SyntaxWalker& w, const ShellWord& word, const ShellState& state, unsigned depth);
OptState assess_substitution_text(SyntaxWalker& w, const Substitution& sub, const ShellState& state, unsigned depth);
OptState assess_nested_text(SyntaxWalker& w, std::string_view text, const TextMap& map, const ShellState& state,
                            unsigned depth);
void assess_literal_command_word(SyntaxWalker& w, const ShellWord& word, ShellDialect dialect,
                                 const ShellState& state, unsigned depth);
// The command string among a POSIX shell's arguments, when there is one.
const ShellWord* posix_shell_command_operand(const std::vector<const ShellWord*>& args);

// Compound commands.
enum class CompoundKind { none, brace_group, for_loop, if_clause, while_loop, case_clause, function, ps_statement };
CompoundKind classify_command_start(const SyntaxWalker& w, bool in_pipeline);
OutcomeResult walk_compound(SyntaxWalker& w, CompoundKind kind, OptState state, unsigned inner_depth);

}  // namespace fernquill::guard
