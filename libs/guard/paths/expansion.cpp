#include "guard/paths/expansion.h"
#include "guard/names.h"

#include <algorithm>

namespace fernquill::guard {

namespace {

bool names_match(std::string_view a, std::string_view b, ShellDialect dialect) {
  return is_windows_dialect(dialect) ? lower_ascii(a) == lower_ascii(b) : a == b;
}

// "$name" or "${name}": the name.
std::optional<std::string> single_reference(std::string_view s) {
  if (s.size() > 1 && s[0] == '$') {
    std::string_view rest = s.substr(1);
    if (is_variable_name(rest)) return std::string(rest);
    if (rest.size() > 2 && rest.front() == '{' && rest.back() == '}' && is_variable_name(rest.substr(1, rest.size() - 2)))
      return std::string(rest.substr(1, rest.size() - 2));
  }
  return std::nullopt;
}

struct Resolution {
  enum class Kind {
    literal,
    unbound,
    location_root,
    path,
    unknown_path,
    working_directory,
    unknown_non_empty,
    unknown,
    unresolvable
  } kind = Kind::unknown;
  std::string text;
  std::vector<std::string> texts;
  PathRoot root = PathRoot::Unprotected;
  PathRef path;
};

using RK = Resolution::Kind;

struct Chosen {
  bool found = false;
  bool is_path = false;
  std::string text;
  PathRef path;
};

Chosen choose_alternative(const ChoiceVariables& choices, std::size_t k, std::string_view name,
                          ShellDialect dialect) {
  Chosen c;
  for (const auto& e : choices.entries) {
    if (names_match(e.name, name, dialect)) {
      std::size_t idx = k % e.count;
      c.found = true;
      c.is_path = e.paths;
      if (e.paths)
        c.path = e.path_alternatives[idx];
      else
        c.text = e.texts[idx];
      return c;
    }
    k /= e.count;
  }
  return c;
}

Resolution resolve_variable_value(std::string_view name, ShellDialect dialect, const ShellState& state,
                                  const ChoiceVariables& choices, std::size_t k) {
  Resolution r;
  auto fact = lookup_variable(state, name, dialect);
  if (fact) {
    switch (fact->tag) {
      case PathFact::Tag::UnknownNonEmpty:
        r.kind = RK::unknown_non_empty;
        return r;
      case PathFact::Tag::Text:
        r.kind = RK::literal;
        r.text = fact->texts[0];
        return r;
      case PathFact::Tag::Texts: {
        Chosen c = choose_alternative(choices, k, name, dialect);
        if (c.found && !c.is_path) {
          r.kind = RK::literal;
          r.text = c.text;
        } else {
          r.kind = RK::unbound;
          r.texts = fact->texts;
        }
        return r;
      }
      case PathFact::Tag::Path:
        r.kind = RK::path;
        r.path = fact->paths[0];
        return r;
      case PathFact::Tag::Paths: {
        Chosen c = choose_alternative(choices, k, name, dialect);
        if (c.found && c.is_path) {
          r.kind = c.path ? RK::path : RK::unknown_path;
          r.path = c.path;
        } else {
          r.kind = RK::unknown_non_empty;
        }
        return r;
      }
      case PathFact::Tag::Unknown:
        r.kind = RK::unknown;
        return r;
    }
  }
  r.kind = RK::unknown;
  if (!state.standard_locations) return r;
  std::string n = is_windows_dialect(dialect) ? lower_ascii(name) : std::string(name);
  auto root = [&](PathRoot p) {
    r.kind = RK::location_root;
    r.root = p;
  };
  switch (dialect) {
    case ShellDialect::posix:
      if (n == "PWD") r.kind = RK::working_directory;
      if (n == "HOME") root(PathRoot::Home);
      break;
    case ShellDialect::powershell:
      if (n == "pwd") r.kind = RK::working_directory;
      if (n == "home" || n == "env:userprofile") root(PathRoot::Home);
      if (n == "env:tmp" || n == "env:temp") root(PathRoot::Unprotected);
      if (n == "env:windir" || n == "env:systemroot") root(PathRoot::SystemRoot);
      break;
    case ShellDialect::cmd:
      if (n == "userprofile") root(PathRoot::Home);
      if (n == "tmp" || n == "temp") root(PathRoot::Unprotected);
      if (n == "windir" || n == "systemroot") root(PathRoot::SystemRoot);
      break;
  }
  return r;
}

Resolution literal_default_value(std::string_view text, ShellDialect dialect, const ShellState& state,
                                 const ChoiceVariables& choices, std::size_t k) {
  Resolution r;
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
      text.substr(1, text.size() - 2).find('\'') == std::string_view::npos) {
    r.kind = RK::literal;
    r.text = std::string(text.substr(1, text.size() - 2));
    return r;
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  if (auto name = single_reference(text)) return resolve_variable_value(*name, dialect, state, choices, k);
  if (text.find_first_of("\"$'\\`") != std::string_view::npos) {
    r.kind = RK::unresolvable;
    return r;
  }
  r.kind = RK::literal;
  r.text = std::string(text);
  return r;
}

void add_choice_variable(ChoiceVariables& list, std::string_view name, ShellDialect dialect,
                         const ShellState& state) {
  auto fact = lookup_variable(state, name, dialect);
  if (!fact || (fact->tag != PathFact::Tag::Texts && fact->tag != PathFact::Tag::Paths)) return;
  for (const auto& e : list.entries)
    if (names_match(e.name, name, dialect)) return;
  ChoiceVariable v;
  v.name = std::string(name);
  v.paths = fact->tag == PathFact::Tag::Paths;
  v.texts = fact->texts;
  v.path_alternatives = fact->paths;
  v.count = v.paths ? v.path_alternatives.size() : v.texts.size();
  if (v.count == 0) return;
  list.combinations *= v.count;
  list.entries.push_back(std::move(v));
}

void append_word_range(PathExpansion& e, const ShellWord& word, std::size_t from, std::size_t to,
                       std::size_t& star_index) {
  while (star_index < word.glob_stars.size() && word.glob_stars[star_index] < from) ++star_index;
  while (star_index < word.glob_stars.size() && word.glob_stars[star_index] < to) {
    e.stars.push_back(word.glob_stars[star_index] - from + e.text.size());
    ++star_index;
  }
  e.text.append(word.value, from, to - from);
}

}  // namespace

ChoiceVariables collect_choice_variables(const ShellWord& word, std::size_t start, ShellDialect dialect,
                                         const ShellState& state) {
  ChoiceVariables list;
  for (const auto& part : word.parts) {
    if (part.value_end <= start) continue;
    const auto& e = part.expansion;
    if (e.kind == ExpansionKind::home) {
      add_choice_variable(list, "HOME", dialect, state);
    } else if (e.kind == ExpansionKind::parameter) {
      add_choice_variable(list, e.name, dialect, state);
      if (e.modifier == ParameterModifier::default_value) {
        std::string_view d = e.default_word;
        if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
        if (auto name = single_reference(d)) add_choice_variable(list, *name, dialect, state);
      }
    }
    if (list.combinations > 4) {
      list.entries.clear();
      list.combinations = 1;
      break;
    }
  }
  return list;
}

std::optional<PathExpansion> expand_path_word(const ShellWord& word, std::size_t start, ShellDialect dialect,
                                              const ShellState& state, const ResolvedPath* candidate,
                                              ExpansionMode mode, const ChoiceVariables& choices,
                                              std::size_t combination) {
  if (word.value.size() > max_expanded_word) return std::nullopt;
  std::size_t cost = start < word.value.size() ? word.value.size() - start : 0;
  if (!charge_work(state.work(), cost)) return std::nullopt;
  PathExpansion e;
  std::size_t read = start;
  std::size_t star_index = 0;
  auto at_beginning = [&] { return e.text.empty() && !e.base; };
  auto placeholder = [&] { e.text.append(unknown_component); };
  for (const auto& part : word.parts) {
    if (part.value_end <= start) continue;
    if (part.value_start < read) return std::nullopt;
    append_word_range(e, word, read, part.value_start, star_index);
    const auto& x = part.expansion;
    Resolution r;
    if (x.kind == ExpansionKind::home) {
      r = resolve_variable_value("HOME", dialect, state, choices, combination);
    } else if (x.kind == ExpansionKind::parameter) {
      r = resolve_variable_value(x.name, dialect, state, choices, combination);
      if (r.kind == RK::unbound) {
        bool all = std::all_of(r.texts.begin(), r.texts.end(), [](const std::string& t) { return !t.empty(); });
        r.kind = all ? RK::unknown_non_empty : RK::unknown;
      }
      if (r.kind == RK::literal && r.text.empty()) {
        if (x.modifier == ParameterModifier::required) {
          r.kind = RK::unresolvable;
        } else if (x.modifier == ParameterModifier::default_value) {
          r = literal_default_value(x.default_word, dialect, state, choices, combination);
        }
      } else if (r.kind == RK::unknown) {
        if (x.modifier == ParameterModifier::required) {
          r.kind = RK::unknown_non_empty;
        } else if (x.modifier == ParameterModifier::default_value && !x.default_word.empty()) {
          e.had_unknown = true;
          if (mode == ExpansionMode::empty)
            r = literal_default_value(x.default_word, dialect, state, choices, combination);
          else
            r.kind = RK::unknown_non_empty;
        }
      }
    } else {
      r.kind = RK::unresolvable;
    }
    if (r.kind == RK::unbound) {
      bool all = std::all_of(r.texts.begin(), r.texts.end(), [](const std::string& t) { return !t.empty(); });
      r.kind = all ? RK::unknown_non_empty : RK::unknown;
    }
    switch (r.kind) {
      case RK::literal:
        if (e.text.size() + r.text.size() > max_expanded_word) return std::nullopt;
        if (!charge_work(state.work(), r.text.size())) return std::nullopt;
        if (part.unquoted)
          for (std::size_t i = 0; i < r.text.size(); ++i)
            if (r.text[i] == '*' || r.text[i] == '?' || (r.text[i] == '[' && dialect != ShellDialect::cmd))
              e.stars.push_back(e.text.size() + i);
        e.text += r.text;
        break;
      case RK::location_root:
        if (at_beginning()) {
          ResolvedPath base;
          base.root = r.root;
          e.base = base;
        } else {
          placeholder();
        }
        break;
      case RK::path:
        if (at_beginning())
          e.base = *r.path;
        else
          placeholder();
        break;
      case RK::unknown_path:
        if (at_beginning()) {
          ResolvedPath base;
          base.root = PathRoot::Unprotected;
          e.base = base;
          e.base_unknown = true;
        } else {
          placeholder();
        }
        break;
      case RK::working_directory:
        e.depends_on_working_directory = true;
        if (at_beginning()) {
          if (candidate) {
            e.base = *candidate;
          } else {
            ResolvedPath base;
            base.root = PathRoot::Unprotected;
            e.base = base;
            e.base_unknown = true;
          }
        } else {
          placeholder();
        }
        break;
      case RK::unknown_non_empty:
        if (mode == ExpansionMode::exact) return std::nullopt;
        placeholder();
        break;
      case RK::unknown:
        if (mode == ExpansionMode::exact) return std::nullopt;
        e.had_unknown = true;
        if (mode == ExpansionMode::placeholder) placeholder();
        break;
      case RK::unbound:
      case RK::unresolvable:
        return std::nullopt;
    }
    read = part.value_end;
  }
  if (read < word.value.size()) append_word_range(e, word, read, word.value.size(), star_index);
  if (e.text.size() > max_expanded_word || e.text.find('\0') != std::string::npos) return std::nullopt;
  return e;
}

PathFact evaluate_value_word(const ShellState& state, const ShellWord& word, std::size_t start) {
  if (word.parts.empty()) {
    std::string value = start < word.value.size() ? word.value.substr(start) : std::string();
    if (value.size() > max_fact_bytes) return PathFact::unknown_non_empty();
    return PathFact::text(std::move(value));
  }
  ChoiceVariables choices = collect_choice_variables(word, start, ShellDialect::posix, state);
  if (state.candidates.empty()) return PathFact::unknown();
  std::vector<std::string> texts;
  std::vector<PathRef> paths;
  bool any_path = false;
  for (std::size_t k = 0; k < choices.combinations; ++k) {
    for (const auto& cand : state.candidates) {
      auto e = expand_path_word(word, start, ShellDialect::posix, state, cand.path.get(), ExpansionMode::exact,
                                choices, k);
      if (!e) return PathFact::unknown();
      if (!e->base) {
        texts.push_back(e->text);
      } else if (e->base_unknown) {
        any_path = true;
        bool seen = std::any_of(paths.begin(), paths.end(), [](const PathRef& p) { return !p; });
        if (!seen) paths.push_back(nullptr);
      } else {
        any_path = true;
        if (!charge_work(state.work(), e->base->text_length() + e->text.size())) return PathFact::unknown();
        if (!e->text.empty() && e->text[0] != '/') return PathFact::unknown();
        ResolvedPath p = *e->base;
        std::size_t pos = 0;
        const std::string& t = e->text;
        while (pos <= t.size()) {
          std::size_t end = t.find('/', pos);
          if (end == std::string::npos) end = t.size();
          std::string piece = t.substr(pos, end - pos);
          pos = end + 1;
          if (piece.empty() || piece == ".") {
          } else if (piece == "*") {
            p.components.emplace_back("./*");
          } else if (piece == "..") {
            if (!p.components.empty())
              p.components.pop_back();
            else if (p.root != PathRoot::Posix && p.root != PathRoot::Drive)
              return PathFact::unknown();
          } else {
            p.components.push_back(std::move(piece));
          }
          if (end >= t.size()) break;
        }
        bool seen = std::any_of(paths.begin(), paths.end(),
                                [&](const PathRef& q) { return q && paths_equal(*q, p); });
        if (!seen) paths.push_back(std::make_shared<const ResolvedPath>(std::move(p)));
      }
      if (!e->depends_on_working_directory) break;
    }
  }
  if (!texts.empty() && any_path) return PathFact::unknown();
  if (any_path) {
    if (paths.size() == 1 && paths[0]) return PathFact::path(paths[0]);
    if (paths.size() > 4) return PathFact::unknown_non_empty();
    return {PathFact::Tag::Paths, {}, paths};
  }
  std::vector<std::string> distinct;
  bool all_non_empty = true;
  for (const auto& t : texts) {
    if (t.empty()) all_non_empty = false;
    if (distinct.size() < 5 && std::find(distinct.begin(), distinct.end(), t) == distinct.end())
      distinct.push_back(t);
  }
  if (distinct.empty()) return PathFact::unknown();
  if (distinct.size() == 1) return PathFact::text(distinct[0]);
  if (distinct.size() <= 4) {
    std::sort(distinct.begin(), distinct.end());
    return {PathFact::Tag::Texts, distinct, {}};
  }
  return all_non_empty ? PathFact::unknown_non_empty() : PathFact::unknown();
}

Emptiness variable_emptiness(const ShellState& state, std::string_view name) {
  Resolution r = resolve_variable_value(name, ShellDialect::posix, state, ChoiceVariables{}, 0);
  switch (r.kind) {
    case RK::literal:
      return r.text.empty() ? Emptiness::empty : Emptiness::non_empty;
    case RK::unbound: {
      bool all_empty = std::all_of(r.texts.begin(), r.texts.end(), [](const std::string& t) { return t.empty(); });
      bool all_full = std::all_of(r.texts.begin(), r.texts.end(), [](const std::string& t) { return !t.empty(); });
      return all_empty ? Emptiness::empty : all_full ? Emptiness::non_empty : Emptiness::unknown;
    }
    case RK::unknown:
    case RK::unresolvable:
      return Emptiness::unknown;
    default:
      return Emptiness::non_empty;
  }
}

ProtectionReach path_reaches_class(const PathOperand& operand, ShellDialect dialect, const ShellState& state,
                                   ProtectionClass cls) {
  const ShellWord& word = *operand.word;
  ChoiceVariables choices = collect_choice_variables(word, operand.offset, dialect, state);
  ProtectionReach result = ProtectionReach::None;
  if (state.candidates.empty()) return result;
  static const std::vector<std::size_t> no_stars;
  for (std::size_t k = 0; k < choices.combinations; ++k) {
    bool met_unknown = false;
    for (int pass = 1; pass <= 2; ++pass) {
      if (pass == 2 && !met_unknown) break;
      ExpansionMode mode = pass == 1 ? ExpansionMode::empty : ExpansionMode::placeholder;
      for (const auto& cand : state.candidates) {
        auto e = expand_path_word(word, operand.offset, dialect, state, cand.path.get(), mode, choices, k);
        if (!e) {
          met_unknown = true;  // a failed first pass is followed by the second
          break;
        }
        if (e->had_unknown) met_unknown = true;
        bool absolute = !e->depends_on_working_directory &&
                        (e->base || parse_path_prefix(e->text, dialect).anchor != PathPrefix::Anchor::relative);
        bool in_class = false;
        if (!e->base_unknown) {
          std::size_t cost = e->text.size() + (e->base         ? e->base->text_length()
                                               : cand.path     ? cand.path->text_length()
                                                               : 0);
          if (charge_work(state.work(), cost)) {
            auto resolved = resolve_path_text(e->text, operand.literal ? no_stars : e->stars, dialect,
                                              cand.path.get(), e->base ? &*e->base : nullptr);
            in_class = resolved && path_in_class(cls, *resolved);
          }
        }
        if (in_class) {
          if (absolute || !cand.uncertain) return ProtectionReach::Definite;
          result = ProtectionReach::Possible;
          continue;
        }
        if (absolute) break;
      }
    }
  }
  return result;
}

ProtectionReach working_directory_is_protected(const CandidateList& candidates) {
  bool found = false;
  bool flag = false;
  for (const auto& c : candidates) {
    if (!c.path) continue;
    if (!c.path->components.empty() && c.path->components.back() == "*") continue;
    if (!is_protected_directory(c.path->root, c.path->drive, c.path->components)) continue;
    flag = found ? (flag && c.uncertain) : c.uncertain;
    found = true;
  }
  if (!found) return ProtectionReach::None;
  return flag ? ProtectionReach::Possible : ProtectionReach::Definite;
}

}  // namespace fernquill::guard
