#include "guard/syntax/builtins.h"
#include "guard/names.h"

#include <limits>

#include "guard/paths/expansion.h"
#include "guard/posix/prefixes.h"

namespace fernquill::guard {

namespace {

bool no_parts_is(const ShellWord* w, std::string_view text) { return w->parts.empty() && w->value == text; }

CommandOutcome directory_change(const Words& args, ShellState state) {
  std::optional<PathOperand> operand;
  for (const auto* a : args) {
    if (no_parts_is(a, "--") || no_parts_is(a, "-L") || no_parts_is(a, "-P") || no_parts_is(a, "-e")) continue;
    operand = PathOperand{a, 0, false};
    break;
  }
  CommandOutcome out;
  ShellState success = state;
  change_directory(success, operand, ShellDialect::posix);
  out.success = std::move(success);
  out.failure = flagged(state);
  return out;
}

CommandOutcome test_outcome(const Words& args, ShellState state) {
  if (args.size() != 2 || !no_parts_is(args[0], "-n") || !args[1]->quoted) return both_outcomes(std::move(state));
  auto name = single_expansion_name(*args[1]);
  if (!name) return both_outcomes(std::move(state));
  CommandOutcome out;
  switch (variable_emptiness(state, *name)) {
    case Emptiness::empty:
      out.failure = std::move(state);
      break;
    case Emptiness::non_empty:
      out.success = std::move(state);
      break;
    case Emptiness::unknown: {
      ShellState success = state;
      assign_variable(success, *name, narrow_to_non_empty(state, *name), ShellDialect::posix);
      assign_variable(state, *name, PathFact::text(""), ShellDialect::posix);
      out.success = std::move(success);
      out.failure = std::move(state);
      break;
    }
  }
  return out;
}

}  // namespace

CommandOutcome both_outcomes(ShellState state) {
  CommandOutcome out;
  out.success = state;
  out.failure = std::move(state);
  return out;
}

CommandOutcome unknown_directory_outcome(ShellState state) {
  CommandOutcome out;
  ShellState success = state;
  unknown_directory(success.candidates);
  out.success = std::move(success);
  out.failure = flagged(state);
  return out;
}

CommandOutcome cmd_cd_outcome(ShellState state, const PathOperand& operand) {
  CommandOutcome out;
  out.failure = flagged(state);
  change_directory(state, operand, ShellDialect::cmd);
  out.success = std::move(state);
  return out;
}

CommandOutcome builtin_outcome(std::string_view name, bool builtins_apply, const Words& args, ShellState state) {
  if (!builtins_apply) return both_outcomes(std::move(state));
  CommandOutcome out;
  if (name == ":" || name == "true") {
    out.success = std::move(state);
    return out;
  }
  if (name == "false") {
    out.failure = std::move(state);
    return out;
  }
  if (name == "cd" || name == "pushd") return directory_change(args, std::move(state));
  if (name == "popd") return unknown_directory_outcome(std::move(state));
  if (name == "test") return test_outcome(args, std::move(state));
  if (name == "[") {
    if (!args.empty() && no_parts_is(args.back(), "]")) {
      Words inner(args.begin(), args.end() - 1);
      return test_outcome(inner, std::move(state));
    }
    return both_outcomes(std::move(state));
  }
  if (name == "unset") {
    if (args.empty()) return both_outcomes(std::move(state));
    for (const auto* a : args)
      if (no_parts_is(a, "-f")) return both_outcomes(std::move(state));
    for (const auto* a : args)
      if (a->parts.empty() && is_variable_name(a->value)) assign_variable(state, a->value, PathFact::unknown(), ShellDialect::posix);
    return both_outcomes(std::move(state));
  }
  if (name == "export" || name == "readonly") {
    struct Record {
      std::string name;
      std::optional<PathFact> fact;
    };
    std::vector<Record> records;
    for (const auto* a : args) {
      if (auto assignment = parse_assignment(*a)) {
        records.push_back({assignment->name, evaluate_value_word(state, *a, assignment->value_offset)});
      } else if (a->parts.empty() && is_variable_name(a->value)) {
        records.push_back({a->value, std::nullopt});
      }
    }
    for (auto& r : records) {
      if (name == "export")
        export_variable(state, r.name, r.fact);
      else if (r.fact)
        assign_variable(state, r.name, *r.fact, ShellDialect::posix);
    }
    return both_outcomes(std::move(state));
  }
  return both_outcomes(std::move(state));
}

bool is_definite_exit(const ShellWord& command, const Words& args) {
  if (!command.parts.empty() || (command.value != "exit" && command.value != "return")) return false;
  if (args.empty()) return true;
  if (args.size() != 1 || !args[0]->parts.empty()) return false;
  std::string_view t = args[0]->value;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t = t.substr(1);
  if (t.empty() || t.size() > 10) return false;
  long long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  bool negative = args[0]->value[0] == '-';
  return negative ? v <= 2147483648LL : v <= 2147483647LL;
}

std::optional<std::size_t> parse_loop_count(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return std::nullopt;
  if (text[0] == '+') text = text.substr(1);
  std::size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::size_t>(c - '0');
    if (v > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string> single_expansion_name(const ShellWord& word) {
  if (word.parts.size() != 1) return std::nullopt;
  const auto& p = word.parts[0];
  if (p.expansion.kind != ExpansionKind::parameter || p.expansion.modifier != ParameterModifier::none)
    return std::nullopt;
  if (p.value_start != 0 || p.value_end != word.value.size()) return std::nullopt;
  return p.expansion.name;
}

}  // namespace fernquill::guard
