#include "guard/paths/shell_state.h"

#include "guard/paths/expansion.h"

namespace fernquill::guard {

namespace {

bool same_candidate(const DirectoryCandidate& c, const PathRef& path) { return paths_equal(c.path, path); }

}  // namespace

ShellState initial_shell_state(PathRef working_directory) {
  ShellState state;
  add_directory_candidate(state.candidates, std::move(working_directory), false);
  state.tree.names = std::make_shared<NameTable>();
  state.overlay = std::make_shared<const LocationOverlay>();
  state.budget = std::make_shared<WorkBudget>();
  state.standard_locations = true;
  return state;
}

void add_directory_candidate(CandidateList& list, PathRef path, bool uncertain) {
  if (path && path->text_length() > max_fact_bytes) path = nullptr;
  for (auto& c : list) {
    if (same_candidate(c, path)) {
      c.uncertain = c.uncertain && uncertain;
      return;
    }
  }
  list.push_back({std::move(path), uncertain});
}

void unknown_directory(CandidateList& list) {
  list.clear();
  list.push_back({nullptr, false});
}

namespace {

void change_to_home(ShellState& state) {
  CandidateList next;
  auto fact = lookup_variable(state, "HOME", ShellDialect::posix);
  if (fact && fact->tag == PathFact::Tag::Paths) {
    for (const auto& p : fact->paths) add_directory_candidate(next, p, false);
  } else {
    for (const auto& cand : state.candidates) {
      PathRef result;
      if (fact && fact->tag == PathFact::Tag::Text) {
        const std::string& text = fact->texts[0];
        std::size_t cost = text.size() + (cand.path ? cand.path->text_length() : 0);
        if (charge_work(state.work(), cost)) {
          auto resolved = resolve_path_text(text, {}, ShellDialect::posix, cand.path.get(), nullptr);
          if (resolved) result = std::make_shared<const ResolvedPath>(std::move(*resolved));
        }
      } else if (fact && fact->tag == PathFact::Tag::Path) {
        result = fact->paths[0];
      } else if (!fact && state.standard_locations) {
        auto home = std::make_shared<ResolvedPath>();
        home->root = PathRoot::Home;
        result = std::move(home);
      }
      add_directory_candidate(next, result, false);
    }
  }
  if (next.empty()) unknown_directory(next);
  if (next.size() > max_directory_candidates) unknown_directory(next);
  state.candidates = std::move(next);
}

}  // namespace

void change_directory(ShellState& state, const std::optional<PathOperand>& operand, ShellDialect dialect) {
  if (!operand) {
    change_to_home(state);
    return;
  }
  const ShellWord& word = *operand->word;
  ChoiceVariables choices = collect_choice_variables(word, operand->offset, dialect, state);
  CandidateList next;
  for (std::size_t k = 0; k < choices.combinations; ++k) {
    for (const auto& cand : state.candidates) {
      auto e = expand_path_word(word, operand->offset, dialect, state, cand.path.get(), ExpansionMode::exact,
                                choices, k);
      if (!e || !e->stars.empty() || (!e->base && e->text == "-")) {
        add_directory_candidate(next, nullptr, cand.uncertain);
        continue;
      }
      bool absolute = !e->depends_on_working_directory &&
                      (e->base || parse_path_prefix(e->text, dialect).anchor != PathPrefix::Anchor::relative);
      PathRef result;
      if (!e->base_unknown) {
        std::size_t cost = e->text.size() + (e->base ? e->base->text_length()
                                             : cand.path ? cand.path->text_length()
                                                         : 0);
        if (charge_work(state.work(), cost)) {
          auto resolved = resolve_path_text(e->text, {}, dialect, cand.path.get(), e->base ? &*e->base : nullptr);
          if (resolved) result = std::make_shared<const ResolvedPath>(std::move(*resolved));
        }
      }
      add_directory_candidate(next, result, absolute ? false : cand.uncertain);
      if (absolute) break;
    }
    if (next.size() > max_directory_candidates) {
      unknown_directory(next);
      break;
    }
  }
  if (next.empty()) unknown_directory(next);
  state.candidates = std::move(next);
}

void change_drive_directory(ShellState& state, const PathOperand& operand) {
  const ShellWord& word = *operand.word;
  if (!word.parts.empty()) {
    unknown_directory(state.candidates);
    return;
  }
  std::string_view rest = operand.offset < word.value.size() ? std::string_view(word.value).substr(operand.offset)
                                                             : std::string_view();
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (rest.size() < 2 || rest[1] != ':' || !letter(rest[0])) {
    change_directory(state, operand, ShellDialect::cmd);
    return;
  }
  char drive = rest[0] >= 'A' && rest[0] <= 'Z' ? static_cast<char>(rest[0] - 'A' + 'a') : rest[0];
  ShellState copy = state;
  change_directory(copy, operand, ShellDialect::cmd);
  CandidateList next;
  for (const auto& cand : state.candidates) {
    if (cand.path && cand.path->root == PathRoot::Drive) {
      if (cand.path->drive == drive) {
        for (const auto& c : copy.candidates) add_directory_candidate(next, c.path, c.uncertain);
      } else {
        add_directory_candidate(next, cand.path, cand.uncertain);
      }
    } else {
      add_directory_candidate(next, nullptr, cand.uncertain);
    }
  }
  if (next.size() > max_directory_candidates || next.empty()) unknown_directory(next);
  state.candidates = std::move(next);
}

void directory_after_change(const ShellState& state, CandidateList& result, const std::optional<PathOperand>& operand) {
  if (!operand) {
    unknown_directory(result);
    return;
  }
  ShellState copy = state;
  PathOperand op = *operand;
  op.literal = false;
  change_directory(copy, op, ShellDialect::posix);
  result = std::move(copy.candidates);
}

ShellState child_process_state(const ShellState& state) {
  ShellState child = state;
  if (!charge_work(child.work(), child.tree.names ? child.tree.names->size() : 0)) {
    child.tree.root = nullptr;
    child.tree.depth = 0;
  } else {
    tree_keep_exported(child.tree.root, child.tree.depth);
  }
  return child;
}

void widen_state(ShellState& state) {
  unknown_directory(state.candidates);
  if (!charge_work(state.work(), state.tree.names ? state.tree.names->size() : 0)) {
    state.tree.root = nullptr;
    state.tree.depth = 0;
  } else {
    tree_widen(state.tree.root, state.tree.depth);
  }
  if (state.overlay) {
    bool changes = false;
    for (const auto& [name, fact] : *state.overlay)
      if (!(fact.widened() == fact)) changes = true;
    if (changes) {
      auto copy = std::make_shared<LocationOverlay>();
      for (const auto& [name, fact] : *state.overlay) (*copy)[name] = fact.widened();
      state.overlay = std::move(copy);
    }
  }
}

ShellState widened_copy(const ShellState& source) {
  ShellState copy = source;
  widen_state(copy);
  return copy;
}

void absorb_widened_state(ShellState& state, ShellState other) {
  widen_state(other);
  join_overlays(state, other.overlay, other.standard_locations);
  tree_join(state.tree, std::move(other.tree));
}

ShellState flagged(const ShellState& state) {
  ShellState copy = state;
  for (auto& c : copy.candidates) c.uncertain = true;
  return copy;
}

}  // namespace fernquill::guard
