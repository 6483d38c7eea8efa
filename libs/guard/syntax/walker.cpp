#include "guard/syntax/walker.h"

#include "guard/lexer/lexer.h"
#include "guard/syntax/simple_command.h"

namespace fernquill::guard {

Span TextMap::carry(Span s) const {
  if (!spans) return {s.start + base, s.end + base};
  const auto& m = *spans;
  if (m.empty()) return {base, base};
  if (s.start < s.end && s.end <= m.size()) return {m[s.start].start, m[s.end - 1].end};
  std::size_t at = s.start < m.size() ? m[s.start].start : m.back().end;
  return {at, at};
}

TextMap TextMap::slice(std::size_t start, std::size_t end) const {
  TextMap out;
  if (!spans) {
    out.base = base + start;
    return out;
  }
  auto v = std::make_shared<std::vector<Span>>();
  if (start < spans->size()) {
    std::size_t stop = std::min(end, spans->size());
    v->assign(spans->begin() + static_cast<std::ptrdiff_t>(start), spans->begin() + static_cast<std::ptrdiff_t>(stop));
  }
  out.spans = std::move(v);
  return out;
}

OptState join_states(OptState a, OptState b) {
  if (!a) return b;
  if (!b) return a;
  ShellState& s = *a;
  join_overlays(s, b->overlay, b->standard_locations);
  for (const auto& c : b->candidates) {
    add_directory_candidate(s.candidates, c.path, c.uncertain);
    if (s.candidates.size() > max_directory_candidates) {
      unknown_directory(s.candidates);
      break;
    }
  }
  tree_join(s.tree, std::move(b->tree));
  return a;
}

CommandOutcome split_outcome(const OptState& state) { return {state, state}; }

OptState collect_pending_exits(SyntaxWalker& w, bool continues_only) {
  OptState joined;
  std::vector<PendingExit> kept;
  for (auto& e : w.pending_exits) {
    if (e.level == w.loop_level && (!continues_only || e.is_continue))
      joined = join_states(std::move(joined), std::move(e.state));
    else
      kept.push_back(std::move(e));
  }
  w.pending_exits = std::move(kept);
  return joined;
}

namespace {

constexpr std::uint64_t second_reading_units = 16384;

struct EndCheck {
  bool end = false;
  Sentence error;
};

EndCheck at_list_end(SyntaxWalker& w, const ListTerminator& term) {
  const ShellToken* t = w.peek();
  if (!t) {
    if (!w.lex_reason.empty()) return {false, w.lex_reason};
    if (term.kind != ListTerminator::Kind::end_of_input) return {false, reason::unterminated_group};
    return {true, {}};
  }
  switch (term.kind) {
    case ListTerminator::Kind::end_of_input:
      return {false, {}};
    case ListTerminator::Kind::close_paren:
      if (t->is_op(op::close_paren)) {
        ++w.cursor;
        return {true, {}};
      }
      return {false, {}};
    case ListTerminator::Kind::reserved_words:
      for (auto word : term.words)
        if (t->is_plain_word(word)) return {true, {}};
      return {false, {}};
    case ListTerminator::Kind::case_item:
      return {t->is_op(op::case_end) || t->is_plain_word("esac"), {}};
  }
  return {false, {}};
}

struct Collected {
  SimpleCommand command;
  Sentence error;
};

Collected collect_simple_command(SyntaxWalker& w) {
  Collected c;
  const ShellToken* first = w.peek();
  if (first) {
    c.command.start = first->start;
    c.command.end = first->start;
  }
  if (w.dialect == ShellDialect::powershell && first && first->is_op(op::background)) {
    c.command.call_operator = true;
    c.command.end = first->end;
    ++w.cursor;
  }
  bool taken = false;
  while (const ShellToken* t = w.peek()) {
    if (t->kind == TokenKind::word) {
      c.command.words.push_back(t);
    } else if (t->kind == TokenKind::block) {
      c.command.blocks.push_back({t->start + 1, t->end - 1});
    } else if (t->kind == TokenKind::redirection) {
      const ShellToken* target = w.peek_at(1);
      if (!target || target->kind != TokenKind::word) {
        c.error = reason::redirection_target;
        return c;
      }
      c.command.redirections.push_back({t->kind_code, target});
      ++w.cursor;
      t = target;
    } else if (t->kind == TokenKind::comma) {
      // taken, not recorded
    } else if (t->is_op(op::open_paren)) {
      c.error = reason::boundaries;
      return c;
    } else {
      break;
    }
    if (t->kind != TokenKind::comma) taken = true;
    c.command.end = t->end;
    ++w.cursor;
  }
  if (!taken) c.error = reason::missing_command;
  return c;
}

bool is_misplaced_reserved_word(const ShellToken* t) {
  // "in" too: both dash and bash refuse it where a command begins.
  static constexpr std::string_view words[] = {"}", "fi", "do", "then", "elif", "else", "done", "esac", "in"};
  for (auto word : words)
    if (t->is_plain_word(word)) return true;
  return false;
}

StateResult walk_tokens(SyntaxWalker& w, OptState state, unsigned depth) {
  return walk_list(w, std::move(state), depth, ListTerminator{});
}

}  // namespace

StateResult walk_command_line(std::string_view text, const TextMap& map, ShellDialect dialect, OptState state,
                              unsigned depth, bool descend, AssessmentContext& context) {
  if (depth > max_command_depth) return {std::nullopt, reason::command_nesting};
  LexResult lexed = lex_command_line(text, dialect, PosixReading::bash);
  if (lexed.brace_expansion) context.store_reason(reason::brace_expansion);
  if (lexed.bash_word_differs) context.store_reason(reason::boundaries);
  bool second_reading = false;
  if (dialect == ShellDialect::posix && lexed.reading_differs) {
    // bash and dash read this text differently: follow both readings and
    // keep what either finds. The second walk is paid for like a re-read,
    // plus a fixed part, so that nested texts that each differ cannot double
    // the work level after level.
    if (state) second_reading = charge_work(state->work(), text.size() + second_reading_units);
  }
  OptState dash_entry;
  if (second_reading) dash_entry = state;
  SyntaxWalker w;
  w.text = text;
  w.map = map;
  w.dialect = dialect;
  w.tokens = std::move(lexed.tokens);
  w.lex_reason = lexed.reason;
  w.here_documents = std::move(lexed.here_documents);
  w.descend = descend;
  w.context = &context;
  StateResult first = walk_tokens(w, std::move(state), depth);
  if (!second_reading) return first;
  LexResult dash = lex_command_line(text, dialect, PosixReading::dash);
  SyntaxWalker d;
  d.text = text;
  d.map = map;
  d.dialect = dialect;
  d.tokens = std::move(dash.tokens);
  d.lex_reason = dash.reason;
  d.here_documents = std::move(dash.here_documents);
  d.descend = descend;
  d.context = &context;
  StateResult other = walk_tokens(d, std::move(dash_entry), depth);
  if (!first.error.empty()) return first;
  if (!other.error.empty()) return other;
  return {join_states(std::move(first.state), std::move(other.state)), {}};
}

StateResult walk_list(SyntaxWalker& w, OptState state, unsigned depth, const ListTerminator& terminator) {
  if (depth > max_command_depth) return {std::nullopt, reason::command_nesting};
  OptState current = std::move(state);
  OptState pending_success;
  OptState pending_failure;
  bool needs_command = false;
  bool in_pipeline = false;
  bool after_or = false;
  while (true) {
    while (const ShellToken* t = w.peek()) {
      if (!t->is_op(op::newline)) break;
      ++w.cursor;
    }
    EndCheck end = at_list_end(w, terminator);
    if (!end.error.empty()) return {std::nullopt, end.error};
    if (end.end) {
      if (needs_command) return {std::nullopt, reason::missing_command};
      return {std::move(current), {}};
    }
    OptState entry = current;
    std::size_t exits = w.pending_exits.size();
    bool negated = false;
    if (w.dialect == ShellDialect::posix) {
      int bangs = 0;
      while (const ShellToken* t = w.peek()) {
        if (!t->is_plain_word("!")) break;
        negated = !negated;
        ++bangs;
        ++w.cursor;
      }
      // dash takes one "!" and only at the start of a pipeline; bash takes
      // more. Where the shells differ the line is followed but not trusted.
      if (bangs > 1 || (bangs == 1 && in_pipeline)) w.context->store_reason(reason::boundaries);
    }
    OutcomeResult r = walk_command(w, current, depth, after_or, in_pipeline);
    if (!r.error.empty()) return {std::nullopt, r.error};
    CommandOutcome outcome = std::move(r.outcome);
    if (negated) std::swap(outcome.success, outcome.failure);
    const ShellToken* next = w.peek();
    if (next && next->is_op(op::pipe)) {
      w.pending_exits.resize(exits);
      current = std::move(entry);
      ++w.cursor;
      needs_command = true;
      in_pipeline = true;
      after_or = false;
      continue;
    }
    if (next && next->is_op(op::background)) in_pipeline = true;
    if (in_pipeline) {
      w.pending_exits.resize(exits);
      outcome = split_outcome(entry);
    }
    OptState success = join_states(std::move(outcome.success), std::move(pending_success));
    OptState failure = join_states(std::move(outcome.failure), std::move(pending_failure));
    pending_success.reset();
    pending_failure.reset();
    if (next && (next->is_op(op::semicolon) || next->is_op(op::newline) || next->is_op(op::background))) {
      current = join_states(std::move(success), std::move(failure));
      ++w.cursor;
      needs_command = false;
      in_pipeline = false;
      after_or = false;
      continue;
    }
    if (next && next->is_op(op::and_if)) {
      current = std::move(success);
      pending_failure = std::move(failure);
      ++w.cursor;
      needs_command = true;
      in_pipeline = false;
      continue;
    }
    if (next && next->is_op(op::or_if)) {
      current = std::move(failure);
      pending_success = std::move(success);
      ++w.cursor;
      needs_command = true;
      in_pipeline = false;
      after_or = true;
      continue;
    }
    if (next && next->is_op(op::case_end)) {
      if (terminator.kind == ListTerminator::Kind::case_item)
        return {join_states(std::move(success), std::move(failure)), {}};
      return {std::nullopt, reason::boundaries};
    }
    EndCheck after = at_list_end(w, terminator);
    if (!after.error.empty()) return {std::nullopt, after.error};
    if (after.end) return {join_states(std::move(success), std::move(failure)), {}};
    return {std::nullopt, reason::boundaries};
  }
}

OutcomeResult walk_command(SyntaxWalker& w, OptState state, unsigned depth, bool after_or, bool in_pipeline) {
  CompoundKind kind = classify_command_start(w, in_pipeline);
  if (kind != CompoundKind::none) {
    if (depth + 1 > max_command_depth) return {{}, reason::command_nesting};
    return walk_compound(w, kind, std::move(state), depth + 1);
  }
  const ShellToken* t = w.peek();
  if (t && t->is_op(op::open_paren)) {
    ++w.cursor;
    // dash and bash both refuse an empty subshell.
    std::size_t k = w.cursor;
    while (k < w.tokens.size() && w.tokens[k].is_op(op::newline)) ++k;
    if (w.dialect == ShellDialect::posix && k < w.tokens.size() && w.tokens[k].is_op(op::close_paren))
      return {{}, reason::missing_command};
    auto saved_exits = std::move(w.pending_exits);
    unsigned saved_level = w.loop_level;
    w.pending_exits.clear();
    w.loop_level = 0;
    ListTerminator close;
    close.kind = ListTerminator::Kind::close_paren;
    StateResult inner = walk_list(w, state, depth + 1, close);
    w.pending_exits = std::move(saved_exits);
    w.loop_level = saved_level;
    if (!inner.error.empty()) return {{}, inner.error};
    CommandOutcome outcome = split_outcome(state);
    const ShellToken* next = w.peek();
    if (next && (next->kind == TokenKind::redirection || next->kind == TokenKind::word ||
                 next->kind == TokenKind::block)) {
      Collected c = collect_simple_command(w);
      if (!c.error.empty()) return {{}, c.error};
      if (!c.command.words.empty() || !c.command.blocks.empty()) return {{}, reason::compound_boundaries};
      if (state) {
        OutcomeResult r = assess_simple_command(w, c.command, *state, depth, false);
        if (!r.error.empty()) return {{}, r.error};
        outcome.failure = join_states(std::move(outcome.failure), state);
      }
    }
    return {std::move(outcome), {}};
  }
  if (w.dialect == ShellDialect::posix && t && is_misplaced_reserved_word(t))
    return {{}, reason::compound_boundaries};
  Collected c = collect_simple_command(w);
  if (!c.error.empty()) return {{}, c.error};
  if (!state) return {{}, {}};
  return assess_simple_command(w, c.command, std::move(*state), depth, after_or);
}

void assess_word_substitutions(SyntaxWalker& w, const ShellWord& word, const ShellState& state, unsigned depth) {
  for (const auto& part : word.parts) {
    const auto& e = part.expansion;
    if (e.kind == ExpansionKind::command_substitution)
      assess_substitution_text(w, {e.backquoted, e.inner_start, e.inner_end}, state, depth);
    for (const auto& sub : e.substitutions) assess_substitution_text(w, sub, state, depth);
  }
}

OptState assess_substitution_text(SyntaxWalker& w, const Substitution& sub, const ShellState& state,
                                  unsigned depth) {
  if (!sub.backquoted) {
    std::string_view text = w.text.substr(sub.start, sub.end - sub.start);
    return assess_nested_text(w, text, w.map.slice(sub.start, sub.end), state, depth);
  }
  std::string rebuilt;
  auto spans = std::make_shared<std::vector<Span>>();
  for (std::size_t i = sub.start; i < sub.end; ++i) {
    char c = w.text[i];
    if (c == '\\' && i + 1 < sub.end && (w.text[i + 1] == '$' || w.text[i + 1] == '`' || w.text[i + 1] == '\\')) {
      rebuilt.push_back(w.text[i + 1]);
      spans->push_back(w.map.carry({i, i + 2}));
      ++i;
      continue;
    }
    rebuilt.push_back(c);
    spans->push_back(w.map.carry({i, i + 1}));
  }
  TextMap map;
  map.spans = std::move(spans);
  return assess_nested_text(w, rebuilt, map, state, depth);
}

OptState assess_nested_text(SyntaxWalker& w, std::string_view text, const TextMap& map, const ShellState& state,
                            unsigned depth) {
  StateResult r = walk_command_line(text, map, w.dialect, state, depth + 1, w.descend, *w.context);
  if (r.error.empty()) return std::move(r.state);
  w.context->store_reason(r.error);
  ShellState kept = state;
  kept.standard_locations = false;
  return kept;
}

void assess_literal_command_word(SyntaxWalker& w, const ShellWord& word, ShellDialect dialect,
                                 const ShellState& state, unsigned depth) {
  if (!word.parts.empty()) {
    // The string runs, but its text is not known here.
    w.context->store_reason(reason::unread_text);
    return;
  }
  auto spans = std::make_shared<std::vector<Span>>();
  spans->reserve(word.spans.size());
  for (const auto& s : word.spans) spans->push_back(w.map.carry(s));
  TextMap map;
  map.spans = std::move(spans);
  StateResult r = walk_command_line(word.value, map, dialect, state, depth + 1, false, *w.context);
  if (!r.error.empty()) w.context->store_reason(r.error);
}

const ShellWord* posix_shell_command_operand(const std::vector<const ShellWord*>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& a = *args[i];
    if (!a.parts.empty() || a.value.empty() || a.value == "--") return nullptr;
    if (a.value == "-o" || a.value == "-O" || a.value == "--rcfile" || a.value == "--init-file") {
      ++i;
      continue;
    }
    if (a.value[0] != '-') return nullptr;
    if (a.value == "-" || a.value.rfind("--", 0) == 0) continue;
    if (a.value.find('c') != std::string::npos) {
      std::size_t j = i + 1;
      while (j < args.size() && args[j]->parts.empty() && args[j]->value == "--") ++j;
      return j < args.size() ? args[j] : nullptr;
    }
  }
  return nullptr;
}

}  // namespace fernquill::guard
