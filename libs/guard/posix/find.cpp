#include "guard/posix/find.h"

#include <algorithm>

#include "guard/lexer/lexer.h"
#include "guard/paths/expansion.h"
#include "guard/posix/prefixes.h"
#include "guard/rules.h"

namespace fernquill::guard {

namespace {

constexpr unsigned max_find_level = 24;

struct FindSummary {
  bool restricts = false;
  bool restricts_when_negated = false;
  bool deletes_unrestricted = false;
};

struct FindResult {
  FindSummary summary;
  Sentence error;
};

struct FindParser {
  Words words;
  std::size_t position = 0;
  const ShellState* state = nullptr;
  std::string_view text;
  bool absolute = false;

  const ShellWord* peek() const { return position < words.size() ? words[position] : nullptr; }
  bool next_is(std::string_view s) const {
    const ShellWord* w = peek();
    return w && w->parts.empty() && w->value == s;
  }
};

bool is_literal(const ShellWord* w) { return w->parts.empty(); }

struct ExecResult {
  bool deletes = false;
  Sentence error;
};

bool is_shell_name(std::string_view name) {
  static constexpr std::string_view shells[] = {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh", "busybox"};
  return std::find(std::begin(shells), std::end(shells), name) != std::end(shells);
}

ExecResult exec_deletes(const Words& command, const ShellState& state, std::string_view text, unsigned level) {
  PrefixScan scan = peel_prefixes(command, state);
  if (!scan.split) {
    if (scan.words.empty()) return {};
    const ShellWord* first = scan.words[0];
    // A command the guard cannot name, or a shell given text, runs commands
    // that have not been read.
    if (!is_literal(first) || is_shell_name(command_basename(first->value))) return {false, reason::unread_text};
    if (command_basename(first->value) != "rm") return {};
    Words rest(scan.words.begin() + 1, scan.words.end());
    return {!scan_command_options(rest, OptionSpec{}).help_or_version, {}};
  }
  if (level >= max_find_level) return {false, reason::find_nesting};
  auto rebuilt = rebuild_with_split_string(scan.split_request, text, command);
  if (!rebuilt) return {};
  WorkBudget& budget = state.work();
  if (!charge_work(budget, rebuilt->text.size())) return {false, reason::work_limit};
  LexResult lexed = lex_command_line(rebuilt->text, ShellDialect::posix);
  if (!lexed.reason.empty()) return {false, lexed.reason};
  Words words;
  for (const auto& t : lexed.tokens) {
    if (t.kind != TokenKind::word) return {false, reason::find_structure};
    words.push_back(&t.word);
  }
  return exec_deletes(words, state, rebuilt->text, level + 1);
}

FindResult parse_list(FindParser& p, unsigned level);

bool pattern_restricts(const FindParser& p, const ShellWord* w, bool path_test) {
  if (!is_literal(w)) return false;
  std::string_view t = w->value;
  if (path_test && p.absolute && !t.empty() && t[0] == '/') t = t.substr(1);
  if (t.empty()) return true;
  return t.find_first_not_of('*') != std::string_view::npos;
}

FindResult parse_primary(FindParser& p, unsigned level) {
  if (level >= max_find_level) return {{}, reason::find_nesting};
  const ShellWord* w = p.peek();
  if (!w || !is_literal(w)) return {{}, reason::find_structure};
  ++p.position;
  const std::string& v = w->value;
  auto take_value = [&]() -> const ShellWord* {
    const ShellWord* value = p.peek();
    if (value) ++p.position;
    return value;
  };
  auto same = [](bool r, bool d) { return FindResult{{r, r, d}, {}}; };
  auto in = [&](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  if (v == "!" || v == "-not") {
    FindResult inner = parse_primary(p, level + 1);
    if (!inner.error.empty()) return inner;
    return {{inner.summary.restricts_when_negated, inner.summary.restricts, inner.summary.deletes_unrestricted}, {}};
  }
  if (v == "(") {
    FindResult inner = parse_list(p, level + 1);
    if (!inner.error.empty()) return inner;
    if (!p.next_is(")")) return {{}, reason::find_structure};
    ++p.position;
    return inner;
  }
  if (in({"-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename"})) {
    const ShellWord* value = take_value();
    if (!value) return {{}, reason::find_structure};
    bool path_test = v != "-name" && v != "-iname";
    return same(pattern_restricts(p, value, path_test), false);
  }
  if (in({"-regex", "-iregex"})) {
    const ShellWord* value = take_value();
    if (!value) return {{}, reason::find_structure};
    return same(is_literal(value) && regex_restricts(value->value), false);
  }
  if (in({"-uid", "-gid", "-user", "-group", "-size", "-perm", "-inum", "-links", "-used", "-mmin", "-amin",
          "-cmin", "-mtime", "-atime", "-ctime", "-newer", "-anewer", "-cnewer", "-newermt", "-samefile", "-lname",
          "-ilname", "-fstype"})) {
    const ShellWord* value = take_value();
    if (!value) return {{}, reason::find_structure};
    return same(is_literal(value), false);
  }
  if (in({"-empty", "-nouser", "-nogroup", "-readable", "-writable", "-executable"})) return same(true, false);
  if (in({"-type", "-xtype", "-fls", "-printf", "-fprint", "-fprint0", "-maxdepth", "-mindepth", "-regextype"})) {
    if (!take_value()) return {{}, reason::find_structure};
    return same(false, false);
  }
  if (v == "-fprintf") {
    if (p.words.size() - p.position < 2) return {{}, reason::find_structure};
    p.position += 2;
    return same(false, false);
  }
  if (in({"-ls", "-print", "-print0", "-prune", "-quit", "-true", "-false", "-xdev", "-mount", "-depth", "-follow",
          "-daystart", "-warn", "-nowarn", "-ignore_readdir_race", "-noignore_readdir_race"}))
    return same(false, false);
  if (v == "-delete") return same(false, true);
  if (in({"-exec", "-execdir", "-ok", "-okdir"})) {
    std::size_t start = p.position;
    std::size_t end = start;
    bool found = false;
    for (; end < p.words.size(); ++end) {
      const ShellWord* c = p.words[end];
      if (!is_literal(c)) continue;
      if (c->value == ";" ||
          (c->value == "+" && end > start && is_literal(p.words[end - 1]) && p.words[end - 1]->value == "{}")) {
        found = true;
        break;
      }
    }
    if (!found || end == start) return {{}, reason::find_structure};
    Words command(p.words.begin() + static_cast<std::ptrdiff_t>(start),
                  p.words.begin() + static_cast<std::ptrdiff_t>(end));
    p.position = end + 1;
    if (v == "-ok" || v == "-okdir") return same(false, false);
    ExecResult r = exec_deletes(command, *p.state, p.text, level + 1);
    if (!r.error.empty()) return {{}, r.error};
    return same(false, r.deletes);
  }
  return {{}, reason::find_structure};
}

FindResult parse_and(FindParser& p, unsigned level) {
  FindResult first = parse_primary(p, level);
  if (!first.error.empty()) return first;
  FindSummary s = first.summary;
  bool earlier_restricts = s.restricts;
  while (p.peek()) {
    if (p.next_is("-o") || p.next_is("-or") || p.next_is(")") || p.next_is(",")) break;
    if (p.next_is("-a") || p.next_is("-and")) ++p.position;
    FindResult next = parse_primary(p, level);
    if (!next.error.empty()) return next;
    s.deletes_unrestricted = s.deletes_unrestricted || (next.summary.deletes_unrestricted && !earlier_restricts);
    s.restricts = s.restricts || next.summary.restricts;
    s.restricts_when_negated = s.restricts_when_negated && next.summary.restricts_when_negated;
    earlier_restricts = earlier_restricts || next.summary.restricts;
  }
  return {s, {}};
}

FindResult parse_or(FindParser& p, unsigned level) {
  FindResult first = parse_and(p, level);
  if (!first.error.empty()) return first;
  FindSummary s = first.summary;
  while (p.next_is("-o") || p.next_is("-or")) {
    ++p.position;
    FindResult next = parse_and(p, level);
    if (!next.error.empty()) return next;
    s.restricts = s.restricts && next.summary.restricts;
    s.restricts_when_negated = s.restricts_when_negated || next.summary.restricts_when_negated;
    s.deletes_unrestricted = s.deletes_unrestricted || next.summary.deletes_unrestricted;
  }
  return {s, {}};
}

FindResult parse_list(FindParser& p, unsigned level) {
  FindResult first = parse_or(p, level);
  if (!first.error.empty()) return first;
  FindSummary s = first.summary;
  while (p.next_is(",")) {
    ++p.position;
    FindResult next = parse_or(p, level);
    if (!next.error.empty()) return next;
    s.restricts = next.summary.restricts;
    s.restricts_when_negated = next.summary.restricts_when_negated;
    s.deletes_unrestricted = s.deletes_unrestricted || next.summary.deletes_unrestricted;
  }
  return {s, {}};
}

}  // namespace

bool regex_restricts(std::string_view regex) { return regex != ".*" && regex != "^.*$"; }

Sentence find_command_effects(const Words& args, const ShellState& state, std::string_view text,
                              EffectList& effects) {
  std::size_t i = 0;
  while (i < args.size()) {
    const ShellWord* w = args[i];
    if (!is_literal(w)) break;
    const std::string& v = w->value;
    if (v == "-H" || v == "-L" || v == "-P" || v == "--" || v == "-O") {
      ++i;
    } else if (v == "-D") {
      if (i + 1 >= args.size()) return reason::find_structure;
      i += 2;
    } else if (v.size() > 2 && (v.rfind("-O", 0) == 0 || v.rfind("-D", 0) == 0)) {
      ++i;
    } else {
      break;
    }
  }
  if (i >= args.size()) return {};
  Words starts;
  std::size_t j = i;
  for (; j < args.size(); ++j) {
    const ShellWord* w = args[j];
    if (is_literal(w) && ((!w->value.empty() && w->value[0] == '-') || w->value == "!" || w->value == "(" ||
                          w->value == ")" || w->value == ","))
      break;
    starts.push_back(w);
  }
  if (j >= args.size()) return {};
  if (is_literal(args[j]) && (args[j]->value == "--help" || args[j]->value == "--version")) return {};
  FindParser p;
  p.words.assign(args.begin() + static_cast<std::ptrdiff_t>(j), args.end());
  p.state = &state;
  p.text = text;
  p.absolute = !starts.empty() && std::all_of(starts.begin(), starts.end(), [](const ShellWord* w) {
    return is_literal(w) && !w->value.empty() && w->value[0] == '/';
  });
  FindResult r = parse_list(p, 0);
  if (!r.error.empty()) return r.error;
  if (p.position != p.words.size()) return reason::find_structure;
  if (!r.summary.deletes_unrestricted) return {};
  if (starts.empty()) {
    raise_from_reach(effects, rule::find_delete_protected, working_directory_is_protected(state.candidates));
  } else {
    for (const auto* s : starts)
      raise_from_reach(effects, rule::find_delete_protected,
                       path_reaches_class(PathOperand{s, 0, false}, ShellDialect::posix, state,
                                          ProtectionClass::ProtectedTree));
  }
  return {};
}

}  // namespace fernquill::guard
