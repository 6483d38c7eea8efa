#include <algorithm>

#include "guard/paths/expansion.h"
#include "guard/names.h"
#include "guard/syntax/walker.h"

namespace fernquill::guard {

namespace {

bool is_ps_keyword(std::string_view lowered) {
  static constexpr std::string_view words[] = {"if",   "do",     "for",    "try",     "trap",
                                               "while", "switch", "filter", "foreach", "function"};
  return std::find(std::begin(words), std::end(words), lowered) != std::end(words);
}

struct BranchFrame {
  OptState widened_entry;
  OptState accumulator;
};

BranchFrame open_branch_frame(const OptState& state) {
  BranchFrame f;
  if (state) {
    f.widened_entry = widened_copy(*state);
    f.accumulator = f.widened_entry;
  }
  return f;
}

void add_branch_exit(BranchFrame& f, OptState state) {
  if (f.accumulator && state) absorb_widened_state(*f.accumulator, std::move(*state));
}

CommandOutcome close_branch_frame(BranchFrame& f, AssessmentContext& context) {
  if (f.widened_entry) context.store_reason(reason::control_flow);
  return split_outcome(f.accumulator);
}

OptState branch_entry(const BranchFrame& f) { return f.widened_entry; }

ListTerminator reserved(std::initializer_list<std::string_view> words) {
  ListTerminator t;
  t.kind = ListTerminator::Kind::reserved_words;
  t.words = words;
  return t;
}

PathFact for_list_value(const std::vector<const ShellWord*>& words) {
  for (const auto* w : words)
    if (!w->literal()) return PathFact::unknown();
  std::vector<std::string> distinct;
  bool all_non_empty = true;
  for (const auto* w : words) {
    if (w->value.empty()) all_non_empty = false;
    if (distinct.size() < 5 && std::find(distinct.begin(), distinct.end(), w->value) == distinct.end())
      distinct.push_back(w->value);
  }
  if (distinct.empty()) return PathFact::unknown();
  if (distinct.size() == 1) return PathFact::text(distinct[0]);
  if (distinct.size() <= 4) {
    std::sort(distinct.begin(), distinct.end());
    return {PathFact::Tag::Texts, distinct, {}};
  }
  return all_non_empty ? PathFact::unknown_non_empty() : PathFact::unknown();
}

void skip_newlines(SyntaxWalker& w) {
  while (const ShellToken* t = w.peek()) {
    if (!t->is_op(op::newline)) break;
    ++w.cursor;
  }
}

OutcomeResult walk_brace_group(SyntaxWalker& w, OptState state, unsigned depth) {
  ++w.cursor;  // "{"
  StateResult r = walk_list(w, std::move(state), depth, reserved({"}"}));
  if (!r.error.empty()) return {{}, r.error};
  ++w.cursor;  // "}"
  return {split_outcome(r.state), {}};
}

OutcomeResult walk_posix_for(SyntaxWalker& w, OptState state, unsigned depth) {
  ++w.cursor;  // "for"
  const ShellToken* name = w.peek();
  if (!name || name->kind != TokenKind::word || !name->word.plain() || !is_variable_name(name->word.value))
    return {{}, reason::for_loop};
  ++w.cursor;
  std::vector<const ShellWord*> list;
  bool has_list = false;
  const ShellToken* t = w.peek();
  if (t && t->kind == TokenKind::word) {
    if (!t->is_plain_word("in")) return {{}, reason::for_loop};
    has_list = true;
    ++w.cursor;
    while ((t = w.peek()) && t->kind == TokenKind::word) {
      list.push_back(&t->word);
      ++w.cursor;
    }
  }
  if (has_list && state)
    for (const auto* word : list) assess_word_substitutions(w, *word, *state, depth);
  bool all_literal = std::all_of(list.begin(), list.end(), [](const ShellWord* x) { return x->literal(); });
  PathFact value = has_list ? for_list_value(list) : PathFact::unknown();
  t = w.peek();
  if (!t || !(t->is_op(op::semicolon) || t->is_op(op::newline))) return {{}, reason::for_body};
  ++w.cursor;
  skip_newlines(w);
  t = w.peek();
  if (!t || !t->is_plain_word("do")) return {{}, reason::for_body};
  ++w.cursor;
  const std::size_t body_start = w.cursor;
  const std::string variable = name->word.value;
  OptState first_entry;
  if (state) {
    first_entry = *state;
    assign_variable(*first_entry, variable, value, ShellDialect::posix);
  }
  ++w.loop_level;
  StateResult body = walk_list(w, std::move(first_entry), depth, reserved({"done"}));
  if (!body.error.empty()) {
    --w.loop_level;
    return {{}, body.error};
  }
  OptState end_of_iteration = join_states(std::move(body.state), collect_pending_exits(w, true));
  const std::size_t done_index = w.cursor;
  ++w.cursor;  // "done"
  OptState second;
  bool single_literal = list.size() == 1 && all_literal;
  if (!single_literal && end_of_iteration) {
    std::size_t body_bytes = w.tokens[done_index].start - w.tokens[body_start].start;
    if (body_start == done_index) body_bytes = 0;
    if (charge_work(end_of_iteration->work(), body_bytes)) {
      OptState again = end_of_iteration;
      assign_variable(*again, variable, value, ShellDialect::posix);
      std::size_t resume = w.cursor;
      w.cursor = body_start;
      StateResult r = walk_list(w, std::move(again), depth, reserved({"done"}));
      if (!r.error.empty()) {
        --w.loop_level;
        return {{}, r.error};
      }
      w.cursor = resume;
      second = std::move(r.state);
    }
  }
  OptState exit_state = join_states(std::move(end_of_iteration), std::move(second));
  exit_state = join_states(std::move(exit_state), collect_pending_exits(w, false));
  --w.loop_level;
  OptState result = (!list.empty() && all_literal) ? std::move(exit_state)
                                                   : join_states(std::move(state), std::move(exit_state));
  return {split_outcome(result), {}};
}

OutcomeResult walk_while(SyntaxWalker& w, OptState state, unsigned depth) {
  BranchFrame f = open_branch_frame(state);
  ++w.cursor;
  ++w.loop_level;
  StateResult cond = walk_list(w, branch_entry(f), depth, reserved({"do"}));
  if (!cond.error.empty()) {
    --w.loop_level;
    return {{}, cond.error};
  }
  add_branch_exit(f, std::move(cond.state));
  ++w.cursor;
  StateResult body = walk_list(w, branch_entry(f), depth, reserved({"done"}));
  if (!body.error.empty()) {
    --w.loop_level;
    return {{}, body.error};
  }
  add_branch_exit(f, std::move(body.state));
  ++w.cursor;
  add_branch_exit(f, collect_pending_exits(w, false));
  --w.loop_level;
  return {close_branch_frame(f, *w.context), {}};
}

OutcomeResult walk_posix_if(SyntaxWalker& w, OptState state, unsigned depth) {
  BranchFrame f = open_branch_frame(state);
  ++w.cursor;  // "if"
  while (true) {
    StateResult cond = walk_list(w, branch_entry(f), depth, reserved({"then"}));
    if (!cond.error.empty()) return {{}, cond.error};
    add_branch_exit(f, std::move(cond.state));
    ++w.cursor;
    StateResult branch = walk_list(w, branch_entry(f), depth, reserved({"elif", "else", "fi"}));
    if (!branch.error.empty()) return {{}, branch.error};
    add_branch_exit(f, std::move(branch.state));
    const ShellToken* t = w.peek();
    if (!t) return {{}, reason::unterminated_group};
    ++w.cursor;
    if (t->is_plain_word("elif")) continue;
    if (t->is_plain_word("else")) {
      StateResult other = walk_list(w, branch_entry(f), depth, reserved({"fi"}));
      if (!other.error.empty()) return {{}, other.error};
      add_branch_exit(f, std::move(other.state));
      ++w.cursor;
    }
    break;
  }
  return {close_branch_frame(f, *w.context), {}};
}

OutcomeResult walk_case(SyntaxWalker& w, OptState state, unsigned depth) {
  OptState subject_state = state;
  BranchFrame f = open_branch_frame(state);
  ++w.cursor;  // "case"
  const ShellToken* subject = w.peek();
  if (!subject || subject->kind != TokenKind::word) return {{}, reason::compound_boundaries};
  if (subject_state) assess_word_substitutions(w, subject->word, *subject_state, depth);
  ++w.cursor;
  skip_newlines(w);
  const ShellToken* in = w.peek();
  if (!in || !in->is_plain_word("in")) return {{}, reason::compound_boundaries};
  ++w.cursor;
  ListTerminator item;
  item.kind = ListTerminator::Kind::case_item;
  while (true) {
    skip_newlines(w);
    const ShellToken* t = w.peek();
    if (!t) return {{}, reason::compound_boundaries};
    if (t->is_plain_word("esac")) break;
    if (t->is_op(op::open_paren)) ++w.cursor;
    while (true) {
      const ShellToken* pattern = w.peek();
      if (!pattern || pattern->kind != TokenKind::word) return {{}, reason::compound_boundaries};
      ++w.cursor;
      const ShellToken* sep = w.peek();
      if (sep && sep->is_op(op::pipe)) {
        ++w.cursor;
        continue;
      }
      if (sep && sep->is_op(op::close_paren)) {
        ++w.cursor;
        break;
      }
      return {{}, reason::compound_boundaries};
    }
    StateResult r = walk_list(w, branch_entry(f), depth, item);
    if (!r.error.empty()) return {{}, r.error};
    add_branch_exit(f, std::move(r.state));
    const ShellToken* end = w.peek();
    if (end && end->is_op(op::case_end)) ++w.cursor;
  }
  ++w.cursor;  // "esac"
  return {close_branch_frame(f, *w.context), {}};
}

OutcomeResult walk_function(SyntaxWalker& w, OptState state, unsigned depth) {
  BranchFrame f = open_branch_frame(state);
  auto saved_exits = std::move(w.pending_exits);
  unsigned saved_level = w.loop_level;
  w.pending_exits.clear();
  w.loop_level = 0;
  auto restore = [&] {
    w.pending_exits = std::move(saved_exits);
    w.loop_level = saved_level;
  };
  const ShellToken* keyword = w.peek();
  if (keyword && keyword->is_plain_word("function")) {
    ++w.cursor;
    const ShellToken* name = w.peek();
    if (!name || name->kind != TokenKind::word) {
      restore();
      return {{}, reason::compound_boundaries};
    }
  }
  ++w.cursor;  // the name
  const ShellToken* t = w.peek();
  if (t && t->is_op(op::open_paren)) {
    const ShellToken* close = w.peek_at(1);
    if (!close || !close->is_op(op::close_paren)) {
      restore();
      return {{}, reason::compound_boundaries};
    }
    w.cursor += 2;
  }
  skip_newlines(w);
  t = w.peek();
  bool compound = t && classify_command_start(w, false) != CompoundKind::none;
  bool subshell = t && t->is_op(op::open_paren);
  if (!compound && !subshell) {
    restore();
    return {{}, reason::compound_boundaries};
  }
  OutcomeResult body = walk_command(w, branch_entry(f), depth, false, false);
  if (!body.error.empty()) {
    restore();
    return {{}, body.error};
  }
  add_branch_exit(f, join_states(std::move(body.outcome.success), std::move(body.outcome.failure)));
  restore();
  return {close_branch_frame(f, *w.context), {}};
}

bool is_powershell_continuation(const ShellWord& word, bool after_do) {
  if (!word.parts.empty() || word.value.empty() || word.quoted) return false;
  std::string l = lower_ascii(word.value);
  if (l == "else" || l == "elseif" || l == "catch" || l == "finally") return true;
  return after_do && (l == "while" || l == "until");
}

OutcomeResult walk_ps_statement(SyntaxWalker& w, OptState state, unsigned depth) {
  BranchFrame f = open_branch_frame(state);
  std::string keyword = lower_ascii(w.peek()->word.value);
  bool name_follows = keyword == "function" || keyword == "filter";
  bool after_do = keyword == "do";
  ++w.cursor;
  while (const ShellToken* t = w.peek()) {
    if (t->kind == TokenKind::word) {
      if (name_follows) {
        name_follows = false;
        ++w.cursor;
        continue;
      }
      const std::string& v = t->word.value;
      if (is_powershell_continuation(t->word, after_do) || (!v.empty() && (v[0] == '[' || v[0] == '-'))) {
        ++w.cursor;
        continue;
      }
      break;
    }
    if (t->kind == TokenKind::block) {
      ++w.cursor;
      if (f.widened_entry) {
        std::size_t s = t->start + 1;
        std::size_t e = t->end - 1;
        OptState r = assess_nested_text(w, w.text.substr(s, e - s), w.map.slice(s, e), *f.widened_entry, depth);
        add_branch_exit(f, std::move(r));
      }
      continue;
    }
    if (t->is_op(op::open_paren)) {
      ++w.cursor;
      ListTerminator close;
      close.kind = ListTerminator::Kind::close_paren;
      StateResult r = walk_list(w, branch_entry(f), depth, close);
      if (!r.error.empty()) return {{}, r.error};
      add_branch_exit(f, std::move(r.state));
      continue;
    }
    if (t->is_op(op::newline)) {
      std::size_t k = w.cursor;
      while (k < w.tokens.size() && w.tokens[k].is_op(op::newline)) ++k;
      if (k < w.tokens.size() && w.tokens[k].kind == TokenKind::word &&
          is_powershell_continuation(w.tokens[k].word, after_do)) {
        w.cursor = k;
        continue;
      }
      break;
    }
    break;
  }
  return {close_branch_frame(f, *w.context), {}};
}

}  // namespace

CompoundKind classify_command_start(const SyntaxWalker& w, bool in_pipeline) {
  const ShellToken* t = w.peek();
  if (!t || t->kind != TokenKind::word) return CompoundKind::none;
  if (w.dialect == ShellDialect::posix) {
    if (!t->word.plain()) return CompoundKind::none;
    const std::string& v = t->word.value;
    if (v == "{") return CompoundKind::brace_group;
    if (v == "for") return CompoundKind::for_loop;
    if (v == "if") return CompoundKind::if_clause;
    if (v == "while" || v == "until") return CompoundKind::while_loop;
    if (v == "case") return CompoundKind::case_clause;
    if (v == "function") return CompoundKind::function;
    const ShellToken* a = w.peek_at(1);
    const ShellToken* b = w.peek_at(2);
    if (a && b && a->is_op(op::open_paren) && b->kind == TokenKind::op && b->is_op(op::close_paren))
      return CompoundKind::function;
    return CompoundKind::none;
  }
  if (w.dialect == ShellDialect::powershell && !in_pipeline && t->word.plain() &&
      is_ps_keyword(lower_ascii(t->word.value)))
    return CompoundKind::ps_statement;
  return CompoundKind::none;
}

OutcomeResult walk_compound(SyntaxWalker& w, CompoundKind kind, OptState state, unsigned inner_depth) {
  switch (kind) {
    case CompoundKind::brace_group:
      return walk_brace_group(w, std::move(state), inner_depth);
    case CompoundKind::for_loop:
      return walk_posix_for(w, std::move(state), inner_depth);
    case CompoundKind::if_clause:
      return walk_posix_if(w, std::move(state), inner_depth);
    case CompoundKind::while_loop:
      return walk_while(w, std::move(state), inner_depth);
    case CompoundKind::case_clause:
      return walk_case(w, std::move(state), inner_depth);
    case CompoundKind::function:
      return walk_function(w, std::move(state), inner_depth);
    case CompoundKind::ps_statement:
      return walk_ps_statement(w, std::move(state), inner_depth);
    case CompoundKind::none:
      break;
  }
  return {{}, reason::boundaries};
}

}  // namespace fernquill::guard
