#include "guard/syntax/simple_command.h"
#include "guard/names.h"

#include <algorithm>

#include "guard/paths/expansion.h"
#include "guard/rules.h"
#include "guard/syntax/builtins.h"
#include "guard/syntax/effects.h"
#include "guard/windows/windows.h"

namespace fernquill::guard {

namespace {

Words words_of(const std::vector<const ShellToken*>& tokens, std::size_t from = 0) {
  Words out;
  for (std::size_t i = from; i < tokens.size(); ++i) out.push_back(&tokens[i]->word);
  return out;
}

void append_findings(SyntaxWalker& w, const SimpleCommand& command, const EffectList& effects) {
  if (effects.items.empty()) return;
  Span span = w.map.carry({command.start, command.end});
  for (const auto& e : effects.items) {
    const GuardRule& r = guard_rule(e.rule);
    w.context->findings.push_back({span.start, span.end, r.code, r.sentence, r.category, e.possible});
  }
}

// How a shell program is asked to find its commands.
struct ShellInvocation {
  enum class Kind { command_string, script, reads_input, unreadable } kind = Kind::reads_input;
  const ShellWord* command = nullptr;
};

// Paths through which a program reads its standard input as a file.
bool names_standard_input(const ShellWord& w) {
  return w.parts.empty() && (w.value == "/dev/stdin" || w.value == "/dev/fd/0" || w.value == "/proc/self/fd/0");
}

ShellInvocation read_shell_invocation(const Words& args) {
  bool reads_input_flag = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ShellWord& a = *args[i];
    if (!a.parts.empty()) return {ShellInvocation::Kind::unreadable, nullptr};
    if (a.value == "--" || a.value == "-") {
      if (reads_input_flag || i + 1 >= args.size()) return {ShellInvocation::Kind::reads_input, nullptr};
      if (!args[i + 1]->parts.empty()) return {ShellInvocation::Kind::unreadable, nullptr};
      if (names_standard_input(*args[i + 1])) return {ShellInvocation::Kind::reads_input, nullptr};
      return {ShellInvocation::Kind::script, nullptr};
    }
    if (a.value == "-o" || a.value == "-O" || a.value == "+o" || a.value == "+O" || a.value == "--rcfile" ||
        a.value == "--init-file") {
      ++i;
      continue;
    }
    if (a.value.empty() || (a.value[0] != '-' && a.value[0] != '+')) {
      if (reads_input_flag || names_standard_input(a)) return {ShellInvocation::Kind::reads_input, nullptr};
      return {ShellInvocation::Kind::script, nullptr};
    }
    if (a.value == "--help" || a.value == "--version") return {ShellInvocation::Kind::script, nullptr};
    if (a.value.rfind("--", 0) == 0) continue;
    if (a.value[0] == '-' && a.value.find('c') != std::string::npos) {
      std::size_t j = i + 1;
      while (j < args.size() && args[j]->parts.empty() && args[j]->value == "--") ++j;
      if (j >= args.size() || !args[j]->parts.empty()) return {ShellInvocation::Kind::unreadable, nullptr};
      return {ShellInvocation::Kind::command_string, args[j]};
    }
    if (a.value.find('s') != std::string::npos) reads_input_flag = true;
  }
  return {ShellInvocation::Kind::reads_input, nullptr};
}


bool is_shell_program(std::string_view name) {
  static constexpr std::string_view shells[] = {"sh",  "bash", "dash", "ash",  "ksh",  "mksh", "zsh",
                                                "posh", "yash", "fish", "csh", "tcsh", "rbash", "busybox"};
  return std::find(std::begin(shells), std::end(shells), name) != std::end(shells);
}

// Programs that run a command string or their input through a shell (su,
// watch), or that run a shell given a command string among their arguments
// (timeout 5 sh -c ..., xargs sh -c ...). The guard follows neither.
bool runs_unread_text(std::string_view name, const Words& args) {
  if (name == "watch") return !args.empty();
  if ((name == "source" || name == ".") && !args.empty() && names_standard_input(*args[0])) return true;
  // trap keeps a command string to run later; alias defines text that dash
  // substitutes into later lines.
  if (name == "trap") return args.size() >= 2 && !(args[0]->parts.empty() && (args[0]->value.empty() || args[0]->value == "-"));
  if (name == "alias")
    return std::any_of(args.begin(), args.end(), [](const ShellWord* a) { return a->value.find('=') != std::string::npos; });
  if (name == "su" || name == "runuser") {
    // Either a command string (-c) or a shell that reads its input.
    for (const auto* a : args)
      if (a->parts.empty() && (a->value == "--help" || a->value == "--version")) return false;
    return true;
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (!args[i]->parts.empty() || !is_shell_program(command_basename(args[i]->value))) continue;
    const ShellWord& next = *args[i + 1];
    if (next.parts.empty() && next.value.size() >= 2 && next.value[0] == '-' && next.value[1] != '-' &&
        next.value.find('c') != std::string::npos)
      return true;
  }
  return false;
}

bool float_like(std::string_view t) {
  std::string l = lower_ascii(t);
  std::string_view s = l;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s = s.substr(1);
  if (s == "inf" || s == "infinity" || s == "nan") return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && s[i] == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// A PowerShell target word: optional type literals, then a variable.
const WordPart* powershell_target(const ShellWord& w) {
  if (w.value.empty() || w.spans.empty() || w.spans[0].start != w.start || w.parts.empty()) return nullptr;
  std::size_t i = 0;
  while (i < w.value.size() && w.value[i] == '[') {
    int depth = 0;
    std::size_t j = i;
    for (; j < w.value.size(); ++j) {
      if (w.value[j] == '[') ++depth;
      if (w.value[j] == ']' && --depth == 0) break;
    }
    if (j >= w.value.size()) return nullptr;
    i = j + 1;
  }
  const WordPart& p = w.parts[0];
  if (p.value_start != i || p.expansion.kind != ExpansionKind::parameter) return nullptr;
  return &p;
}

struct PsAssignment {
  std::vector<std::string> targets;
  std::string_view op;
  // The value: either the rest of the operator's word, or the words after it.
  const ShellWord* rest_word = nullptr;
  std::size_t rest_offset = 0;
  Words value_words;
};

std::optional<PsAssignment> powershell_assignment(const Words& words) {
  if (words.empty()) return std::nullopt;
  PsAssignment a;
  std::size_t idx = 0;
  const ShellWord* op_word = nullptr;
  std::size_t op_offset = 0;
  std::size_t op_index = 0;
  while (true) {
    const WordPart* p = powershell_target(*words[idx]);
    if (!p) return std::nullopt;
    a.targets.push_back(p->expansion.name);
    if (p->value_end < words[idx]->value.size()) {
      op_word = words[idx];
      op_offset = p->value_end;
      op_index = idx;
      break;
    }
    if (idx + 1 < words.size() && words[idx + 1]->after_comma) {
      ++idx;
      continue;
    }
    if (idx + 1 >= words.size()) return std::nullopt;
    op_word = words[idx + 1];
    op_index = idx + 1;
    op_offset = 0;
    break;
  }
  std::string_view at = std::string_view(op_word->value).substr(op_offset);
  for (std::string_view candidate : {"+=", "-=", "*=", "/="})
    if (at.substr(0, 2) == candidate) a.op = candidate;
  if (a.op.empty() && at.substr(0, 1) == "=") a.op = "=";
  if (a.op.empty()) return std::nullopt;
  // Parts of the operator's word must not stand inside the operator.
  std::size_t rest = op_offset + a.op.size();
  if (rest < op_word->value.size() || op_word->quoted) {
    a.rest_word = op_word;
    a.rest_offset = rest;
  } else {
    a.value_words.assign(words.begin() + static_cast<std::ptrdiff_t>(op_index + 1), words.end());
  }
  return a;
}

OutcomeResult assess_powershell_simple(SyntaxWalker& w, const SimpleCommand& command, ShellState state,
                                       unsigned depth, EffectList& effects) {
  Words words = words_of(command.words);
  OutcomeResult r;
  if (auto a = powershell_assignment(words)) {
    bool is_command = false;
    std::string command_text;
    Words args;
    bool command_quoted = false;
    bool single_literal = false;
    std::string literal_text;
    if (a->rest_word) {
      const ShellWord& rw = *a->rest_word;
      bool parts_after = std::any_of(rw.parts.begin(), rw.parts.end(),
                                     [&](const WordPart& p) { return p.value_end > a->rest_offset; });
      std::string text = rw.value.substr(std::min(a->rest_offset, rw.value.size()));
      if (!rw.quoted && !parts_after && !text.empty() && !(text[0] >= '0' && text[0] <= '9') && !float_like(text)) {
        is_command = true;
        command_text = text;
        args = Words(words.begin() + 1, words.end());
        // The words after the operator's word are the command's arguments.
        auto it = std::find(words.begin(), words.end(), a->rest_word);
        args.assign(it + 1, words.end());
      } else if (!parts_after) {
        single_literal = std::find(words.begin(), words.end(), a->rest_word) + 1 == words.end();
        literal_text = text;
      }
    } else if (!a->value_words.empty()) {
      const ShellWord& first = *a->value_words[0];
      if (!first.quoted && first.parts.empty() && !first.value.empty() && !(first.value[0] >= '0' && first.value[0] <= '9') &&
          !float_like(first.value)) {
        is_command = true;
        command_text = first.value;
        command_quoted = first.quoted;
        args.assign(a->value_words.begin() + 1, a->value_words.end());
      } else if (first.parts.empty() && a->value_words.size() == 1) {
        single_literal = true;
        literal_text = first.value;
      }
    }
    if (is_command) {
      r = assess_powershell_command(w, command_text, command_quoted, args, state, effects, depth);
      if (!r.error.empty()) return r;
    } else {
      r.outcome.success = state;
      r.outcome.failure = state;
    }
    PathFact fact = PathFact::unknown();
    if (a->op == "=" && a->targets.size() == 1 && single_literal && !is_command)
      fact = literal_text.size() > max_fact_bytes ? PathFact::unknown_non_empty() : PathFact::text(literal_text);
    for (auto* side : {&r.outcome.success, &r.outcome.failure})
      if (*side)
        for (const auto& t : a->targets) assign_variable(**side, t, fact, ShellDialect::powershell);
    return r;
  }
  if (words.empty()) {
    r.outcome = both_outcomes(std::move(state));
    return r;
  }
  if (!words[0]->parts.empty()) {
    // "& $cmd" runs a command the guard cannot name; a bare expression runs nothing.
    if (command.call_operator) w.context->store_reason(reason::unread_text);
    r.outcome = both_outcomes(std::move(state));
    return r;
  }
  Words args(words.begin() + 1, words.end());
  return assess_powershell_command(w, words[0]->value, words[0]->quoted, args, std::move(state), effects, depth);
}

CommandOutcome assess_cmd_simple(SyntaxWalker& w, const SimpleCommand& command, ShellState state,
                                 EffectList& effects) {
  Words words = words_of(command.words);
  if (words.empty()) return both_outcomes(std::move(state));
  const ShellWord& first = *words[0];
  Words args(words.begin() + 1, words.end());
  if (!first.parts.empty()) {
    w.context->store_reason(reason::unread_text);
    return both_outcomes(std::move(state));
  }
  assess_cmd_command(first, args, state, effects);
  std::string name = normalize_windows_command_name(first.value);
  if (name == "cmd" || name == "powershell" || name == "pwsh") w.context->store_reason(reason::unread_text);
  std::string lowered = lower_ascii(first.value);
  if (lowered != "cd" && lowered != "chdir") return both_outcomes(std::move(state));
  if (args.size() == 1) {
    const ShellWord* a = args[0];
    if (a->parts.empty() && !a->value.empty() && a->value[0] == '/') return both_outcomes(std::move(state));
    CommandOutcome out;
    out.failure = flagged(state);
    change_drive_directory(state, PathOperand{a, 0, false});
    out.success = std::move(state);
    return out;
  }
  if (args.size() == 2 && args[0]->parts.empty() && lower_ascii(args[0]->value) == "/d")
    return cmd_cd_outcome(std::move(state), PathOperand{args[1], 0, false});
  return both_outcomes(std::move(state));
}

OutcomeResult assess_posix_simple(SyntaxWalker& w, const SimpleCommand& command, ShellState state, unsigned depth,
                                  bool after_or, EffectList& effects) {
  Words words = words_of(command.words);
  OutcomeResult r;
  std::vector<LeadingAssignment> assignments;
  std::size_t n = 0;
  for (; n < words.size(); ++n) {
    auto a = parse_assignment(*words[n]);
    if (!a) break;
    std::size_t written = a->value_offset;
    if (w.text.substr(words[n]->start, written) != std::string_view(words[n]->value).substr(0, written)) break;
    assignments.push_back({a->name, words[n], a->value_offset});
  }
  if (words.empty()) {
    r.outcome = both_outcomes(std::move(state));
    return r;
  }
  if (n == words.size()) {
    OptState success = state;
    OptState failure;
    bool can_fail = std::any_of(assignments.begin(), assignments.end(),
                                [](const LeadingAssignment& a) { return !a.word->parts.empty(); });
    if (can_fail) failure = state;
    for (const auto& a : assignments) {
      PathFact fact = evaluate_value_word(*success, *a.word, a.value_offset);
      if (failure) assign_variable(*failure, a.name, fact, ShellDialect::posix);
      assign_variable(*success, a.name, fact, ShellDialect::posix);
    }
    if (!command.redirections.empty()) failure = join_states(std::move(failure), success);
    r.outcome.success = std::move(success);
    r.outcome.failure = std::move(failure);
    return r;
  }
  const ShellWord& head = *words[n];
  static constexpr std::string_view reserved[] = {"{",    "}",    "if",   "fi",    "do",    "then",  "else",  "elif",
                                                  "case", "esac", "done", "while", "until", "function", "in"};
  if (head.plain() && std::find(std::begin(reserved), std::end(reserved), head.value) != std::end(reserved)) {
    r.error = reason::compound_boundaries;
    return r;
  }
  Words rest(words.begin() + static_cast<std::ptrdiff_t>(n), words.end());
  PrefixScan scan = peel_prefixes(rest, state);
  if (scan.split) {
    auto rebuilt = rebuild_with_split_string(scan.split_request, w.text, words);
    if (rebuilt) {
      if (!charge_work(state.work(), rebuilt->text.size())) {
        w.context->store_reason(reason::work_limit);
      } else {
        auto spans = std::make_shared<std::vector<Span>>();
        spans->reserve(rebuilt->positions.size());
        for (const auto& p : rebuilt->positions) spans->push_back(w.map.carry(p));
        TextMap map;
        map.spans = std::move(spans);
        StateResult nested = walk_command_line(rebuilt->text, map, ShellDialect::posix, state, depth + 1, w.descend,
                                               *w.context);
        if (!nested.error.empty()) w.context->store_reason(nested.error);
      }
    }
    r.outcome = both_outcomes(std::move(state));
    return r;
  }
  if (scan.shell_reads_input) w.context->store_reason(reason::unread_text);
  if (scan.words.empty() || !scan.words[0]->parts.empty()) {
    if (!scan.words.empty()) w.context->store_reason(reason::unread_text);
    r.outcome = both_outcomes(std::move(state));
    return r;
  }
  const ShellWord& command_word = *scan.words[0];
  std::string name(command_basename(command_word.value));
  Words args(scan.words.begin() + 1, scan.words.end());
  ShellState run_state = state;
  run_state.candidates = scan.working_directory;
  Sentence s = posix_command_effects(name, args, run_state, w.text, effects);
  if (!s.empty()) w.context->store_reason(s);
  if (name == "eval" && !args.empty()) w.context->store_reason(reason::unread_text);
  if (runs_unread_text(name, args)) w.context->store_reason(reason::unread_text);
  if (is_shell_program(name)) {
    ShellInvocation inv = read_shell_invocation(args);
    bool descended = name == "sh" || name == "bash" || name == "dash";
    if (inv.kind == ShellInvocation::Kind::command_string && descended && w.descend) {
      assess_literal_command_word(w, *inv.command, ShellDialect::posix, nested_shell_state(state, assignments, scan),
                                  depth);
    } else if (inv.kind != ShellInvocation::Kind::script) {
      w.context->store_reason(reason::unread_text);
    }
  } else if (w.descend) {
    windows_shell_effects(w, normalize_windows_command_name(name), args, run_state, depth, effects);
  } else {
    std::string wn = normalize_windows_command_name(name);
    if (wn == "powershell" || wn == "pwsh") w.context->store_reason(reason::unread_text);
  }
  if (scan.direct && is_definite_exit(command_word, args) && (after_or || command_word.value == "exit")) {
    return r;  // nothing runs after it
  }
  OptState kept;
  if (!command.redirections.empty()) kept = state;
  CommandOutcome outcome;
  bool decided = false;
  if (!scan.direct) {
    outcome = both_outcomes(std::move(state));
    decided = true;
  } else if (command_word.value.find('/') == std::string::npos && (name == "break" || name == "continue") &&
             w.loop_level > 0) {
    std::optional<std::size_t> count;
    if (args.empty())
      count = 1;
    else if (args.size() == 1 && args[0]->parts.empty())
      count = parse_loop_count(args[0]->value);
    if (count && *count > 0) {
      unsigned level = w.loop_level > *count ? static_cast<unsigned>(w.loop_level - *count) : 0U;
      w.pending_exits.push_back({std::move(state), level + 1, name == "continue"});
      return r;
    }
  }
  if (!decided)
    outcome = builtin_outcome(name, command_word.value.find('/') == std::string::npos, args, std::move(state));
  if (kept) outcome.failure = join_states(std::move(outcome.failure), std::move(kept));
  r.outcome = std::move(outcome);
  return r;
}

}  // namespace

ShellState nested_shell_state(const ShellState& entry, const std::vector<LeadingAssignment>& assignments,
                              const PrefixScan& scan) {
  ShellState child = child_process_state(entry);
  for (const auto& a : assignments)
    export_variable(child, a.name, evaluate_value_word(entry, *a.word, a.value_offset));
  for (const auto& op : scan.env_operations) {
    switch (op.kind) {
      case EnvOperation::Kind::set:
        export_variable(child, op.name, op.fact);
        break;
      case EnvOperation::Kind::clear: {
        std::vector<std::pair<std::string, TreeLeaf>> kept;
        for (const auto& name : op.kept)
          if (auto leaf = tree_lookup(child.tree, name)) kept.emplace_back(name, *leaf);
        child.tree.root = nullptr;
        child.tree.depth = 0;
        for (const auto& [name, leaf] : kept) set_tree_fact(child.tree, name, leaf.fact, leaf.exported);
        if (child.overlay && !child.overlay->empty()) {
          auto overlay = std::make_shared<LocationOverlay>(*child.overlay);
          for (auto& [name, fact] : *overlay)
            if (std::find(op.kept.begin(), op.kept.end(), name) == op.kept.end()) fact = PathFact::unknown();
          child.overlay = std::move(overlay);
        }
        break;
      }
      case EnvOperation::Kind::unset:
        assign_variable(child, op.name, PathFact::unknown(), ShellDialect::posix);
        break;
    }
  }
  child.candidates = scan.working_directory;
  return child;
}

void windows_shell_effects(SyntaxWalker& w, std::string_view name, const Words& args, const ShellState& state,
                           unsigned depth, EffectList& effects) {
  ShellDialect dialect;
  std::size_t switch_index = args.size();
  if (name == "cmd") {
    dialect = ShellDialect::cmd;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const ShellWord* a = args[i];
      if (!a->parts.empty()) continue;
      std::string l = lower_ascii(a->value);
      if (l == "/c") {
        switch_index = i;
        break;
      }
      if (l == "/k") {
        w.context->store_reason(reason::unread_text);
        return;
      }
    }
    if (switch_index == args.size()) {
      // Without /c the command prompt reads its commands from its input; on a
      // POSIX server a program named cmd is something else.
      bool help = std::any_of(args.begin(), args.end(), [](const ShellWord* a) { return a->value == "/?"; });
      if (!help && w.dialect != ShellDialect::posix) w.context->store_reason(reason::unread_text);
      return;
    }
  } else if (name == "powershell" || name == "pwsh") {
    dialect = ShellDialect::powershell;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const ShellWord* a = args[i];
      if (!a->parts.empty() || a->value.size() < 2 || (a->value[0] != '-' && a->value[0] != '/')) continue;
      std::string rest = lower_ascii(std::string_view(a->value).substr(1));
      if (a->value[0] == '-' && a->value.size() <= 8 && std::string_view("command").substr(0, rest.size()) == rest) {
        switch_index = i;
        break;
      }
      if (rest == "ec" || std::string_view("encodedcommand").substr(0, rest.size()) == rest) {
        w.context->store_reason(reason::unread_text);
        return;
      }
      if (std::string_view("file").substr(0, rest.size()) == rest) return;  // runs a script file
      if (rest == "?" || rest == "help" || rest == "version" || rest == "v") return;
    }
    if (switch_index == args.size()) {
      // Positional text is run as a command; without any the shell reads
      // its input.
      w.context->store_reason(reason::unread_text);
      return;
    }
  } else {
    return;
  }
  std::size_t after = switch_index + 1;
  if (after >= args.size()) return;
  if (dialect == ShellDialect::powershell && args[after]->parts.empty() && args[after]->value == "-") {
    w.context->store_reason(reason::unread_text);
    return;
  }
  if (after + 1 == args.size()) {
    assess_literal_command_word(w, *args[after], dialect, child_process_state(state), depth);
    return;
  }
  const ShellWord& first = *args[after];
  Words rest(args.begin() + static_cast<std::ptrdiff_t>(after + 1), args.end());
  if (dialect == ShellDialect::cmd) {
    if (!first.parts.empty()) w.context->store_reason(reason::unread_text);
    assess_cmd_command(first, rest, state, effects);
    return;
  }
  if (!first.parts.empty()) {
    w.context->store_reason(reason::unread_text);
    return;
  }
  powershell_command_effects(normalize_windows_command_name(first.value), rest, state, effects);
}

OutcomeResult assess_simple_command(SyntaxWalker& w, const SimpleCommand& command, ShellState state, unsigned depth,
                                    bool after_or) {
  for (const auto* t : command.words) assess_word_substitutions(w, t->word, state, depth);
  for (const auto& r : command.redirections) assess_word_substitutions(w, r.target->word, state, depth);
  std::vector<OptState> block_states;
  if (!command.blocks.empty()) {
    ShellState widened = widened_copy(state);
    for (const auto& b : command.blocks)
      block_states.push_back(
          assess_nested_text(w, w.text.substr(b.start, b.end - b.start), w.map.slice(b.start, b.end), widened, depth));
  }
  EffectList effects;
  for (const auto& r : command.redirections) {
    auto it = w.here_documents.find(r.target->word.start);
    if (it != w.here_documents.end() && (r.kind == 0 || r.kind == 1))
      for (const auto& sub : it->second) assess_substitution_text(w, sub, state, depth);
    redirection_effects(r.kind, r.target->word, w.dialect, state, effects);
  }
  OutcomeResult result;
  if (w.dialect == ShellDialect::posix) {
    result = assess_posix_simple(w, command, std::move(state), depth, after_or, effects);
  } else if (w.dialect == ShellDialect::powershell) {
    result = assess_powershell_simple(w, command, std::move(state), depth, effects);
    if (result.error.empty() && !block_states.empty()) {
      for (auto* side : {&result.outcome.success, &result.outcome.failure}) {
        if (!*side) continue;
        widen_state(**side);
        for (const auto& b : block_states)
          if (b) absorb_widened_state(**side, *b);
      }
    }
  } else {
    result.outcome = assess_cmd_simple(w, command, std::move(state), effects);
  }
  // Effects raised before a refusal are reported too.
  append_findings(w, command, effects);
  return result;
}

}  // namespace fernquill::guard
