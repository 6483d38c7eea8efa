#include "guard/paths/facts.h"
#include "guard/names.h"

#include <algorithm>

#include "guard/paths/shell_state.h"

namespace fernquill::guard {

namespace {

unsigned bit_length(std::uint64_t v) {
  unsigned n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

void make_unique(NodeRef& node) {
  if (node && node.use_count() > 1) node = std::make_shared<FactNode>(*node);
}

void set_leaf(NodeRef& place, std::uint32_t level, std::uint64_t slot, const PathFact* fact, bool exported) {
  if (level == 0) {
    if (!fact) {
      place.reset();
      return;
    }
    auto leaf = std::make_shared<FactNode>();
    leaf->leaf = true;
    leaf->fact = *fact;
    leaf->exported = exported;
    place = std::move(leaf);
    return;
  }
  if (!place) {
    if (!fact) return;
    place = std::make_shared<FactNode>();
  }
  make_unique(place);
  auto bit = (slot >> (level - 1)) & 1U;
  set_leaf(place->child[bit], level - 1, slot, fact, exported);
  if (!place->child[0] && !place->child[1]) place.reset();
}

void tree_insert(FactTree& tree, std::string_view name, const PathFact* fact, bool exported) {
  auto& slots = tree.names->slots;
  auto it = slots.find(std::string(name));
  std::uint64_t slot = 0;
  if (it == slots.end()) {
    if (!fact) return;
    slot = slots.size();
    slots.emplace(std::string(name), slot);
  } else {
    slot = it->second;
  }
  while (tree.depth < bit_length(slot)) {
    if (tree.root) {
      auto branch = std::make_shared<FactNode>();
      branch->child[0] = std::move(tree.root);
      tree.root = std::move(branch);
    }
    ++tree.depth;
  }
  set_leaf(tree.root, tree.depth, slot, fact, exported);
}

void join_nodes(NodeRef& place, const NodeRef& other) {
  if (!other) {
    place.reset();
    return;
  }
  if (!place || place == other) return;
  if (place->leaf != other->leaf) {
    place.reset();  // cannot happen with equal depths
    return;
  }
  make_unique(place);
  if (!place->leaf) {
    join_nodes(place->child[0], other->child[0]);
    join_nodes(place->child[1], other->child[1]);
    if (!place->child[0] && !place->child[1]) {
      place.reset();
    } else if (place->child[0] == other->child[0] && place->child[1] == other->child[1]) {
      place = other;
    }
    return;
  }
  if (place->fact == other->fact) {
    if (place->exported == other->exported)
      place = other;
    else
      place->exported = false;
  } else {
    place.reset();
  }
}

}  // namespace

bool PathFact::non_empty() const {
  switch (tag) {
    case Tag::Unknown:
      return false;
    case Tag::Text:
      return !texts.empty() && !texts[0].empty();
    case Tag::Texts:
      return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return !t.empty(); });
    default:
      return true;
  }
}

PathFact PathFact::widened() const { return non_empty() ? unknown_non_empty() : unknown(); }

bool operator==(const PathFact& a, const PathFact& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case PathFact::Tag::Text:
    case PathFact::Tag::Texts:
      return a.texts == b.texts;
    case PathFact::Tag::Path:
    case PathFact::Tag::Paths:
      if (a.paths.size() != b.paths.size()) return false;
      for (std::size_t i = 0; i < a.paths.size(); ++i)
        if (!paths_equal(a.paths[i], b.paths[i])) return false;
      return true;
    default:
      return true;
  }
}

PathFact bound_path_fact(PathFact fact) {
  switch (fact.tag) {
    case PathFact::Tag::Text:
      if (fact.texts[0].size() > max_fact_bytes) return PathFact::unknown_non_empty();
      break;
    case PathFact::Tag::Path:
      if (fact.paths[0] && fact.paths[0]->text_length() > max_fact_bytes) return PathFact::unknown_non_empty();
      break;
    case PathFact::Tag::Texts:
      for (const auto& t : fact.texts)
        if (t.size() > max_fact_bytes) {
          bool any_empty =
              std::any_of(fact.texts.begin(), fact.texts.end(), [](const std::string& x) { return x.empty(); });
          return any_empty ? PathFact::unknown() : PathFact::unknown_non_empty();
        }
      break;
    case PathFact::Tag::Paths:
      for (const auto& p : fact.paths)
        if (p && p->text_length() > max_fact_bytes) return PathFact::unknown_non_empty();
      break;
    default:
      break;
  }
  return fact;
}

std::optional<TreeLeaf> tree_lookup(const FactTree& tree, std::string_view name) {
  if (!tree.names) return std::nullopt;
  auto it = tree.names->slots.find(std::string(name));
  if (it == tree.names->slots.end()) return std::nullopt;
  std::uint64_t slot = it->second;
  if (bit_length(slot) > tree.depth || !tree.root) return std::nullopt;
  const FactNode* node = tree.root.get();
  for (std::uint32_t level = tree.depth; level > 0; --level) {
    node = node->child[(slot >> (level - 1)) & 1U].get();
    if (!node) return std::nullopt;
  }
  if (!node->leaf) return std::nullopt;
  return TreeLeaf{node->fact, node->exported};
}

void set_tree_fact(FactTree& tree, std::string_view name, const PathFact& fact, bool exported) {
  auto current = tree_lookup(tree, name);
  if (fact.tag == PathFact::Tag::Unknown) {
    if (!current) return;
    tree_insert(tree, name, nullptr, false);
    return;
  }
  if (current && current->fact == fact && current->exported == exported) return;
  tree_insert(tree, name, &fact, exported);
}

void tree_join(FactTree& tree, FactTree other) {
  while (other.depth > tree.depth) {
    other.root = other.root ? other.root->child[0] : nullptr;
    --other.depth;
  }
  while (tree.depth > other.depth) {
    tree.root = tree.root ? tree.root->child[0] : nullptr;
    --tree.depth;
  }
  join_nodes(tree.root, other.root);
}

namespace {

// Rebuilds only the parts of a tree that change; unchanged subtrees stay
// shared, so that repeating an operation on a shared tree costs no copies.
template <typename LeafRule>
NodeRef rebuild_leaves(const NodeRef& node, LeafRule rule) {
  if (!node) return node;
  if (node->leaf) return rule(node);
  NodeRef c0 = rebuild_leaves(node->child[0], rule);
  NodeRef c1 = rebuild_leaves(node->child[1], rule);
  if (c0 == node->child[0] && c1 == node->child[1]) return node;
  if (!c0 && !c1) return nullptr;
  auto copy = std::make_shared<FactNode>();
  copy->child[0] = std::move(c0);
  copy->child[1] = std::move(c1);
  return copy;
}

}  // namespace

void tree_keep_exported(NodeRef& node, std::uint32_t /*level*/) {
  node = rebuild_leaves(node, [](const NodeRef& leaf) -> NodeRef { return leaf->exported ? leaf : nullptr; });
}

void tree_widen(NodeRef& node, std::uint32_t /*level*/) {
  node = rebuild_leaves(node, [](const NodeRef& leaf) -> NodeRef {
    PathFact widened = leaf->fact.widened();
    if (widened.tag == PathFact::Tag::Unknown) return nullptr;
    if (widened == leaf->fact) return leaf;
    auto copy = std::make_shared<FactNode>(*leaf);
    copy->fact = std::move(widened);
    return copy;
  });
}

bool is_location_variable(std::string_view name) {
  static const std::vector<std::string_view> names{
      "PWD",     "pwd",      "tmp",        "HOME",       "home",        "temp",           "windir",
      "env:tmp", "env:temp", "env:windir", "systemroot", "userprofile", "env:systemroot", "env:userprofile"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<PathFact> lookup_variable(const ShellState& state, std::string_view name, ShellDialect dialect) {
  std::string key = is_windows_dialect(dialect) ? lower_ascii(name) : std::string(name);
  if (state.overlay) {
    auto it = state.overlay->find(key);
    if (it != state.overlay->end()) return it->second;
  }
  auto leaf = tree_lookup(state.tree, key);
  if (!leaf) return std::nullopt;
  return leaf->fact;
}

namespace {
void overlay_store(ShellState& state, const std::string& key, const PathFact& fact) {
  if (state.overlay) {
    auto it = state.overlay->find(key);
    if (it != state.overlay->end() && it->second == fact) return;
  }
  auto copy = state.overlay ? std::make_shared<LocationOverlay>(*state.overlay) : std::make_shared<LocationOverlay>();
  (*copy)[key] = fact;
  state.overlay = std::move(copy);
}
}  // namespace

void assign_variable(ShellState& state, std::string_view name, PathFact fact, ShellDialect dialect) {
  const bool windows = is_windows_dialect(dialect);
  std::string key = windows ? lower_ascii(name) : std::string(name);
  fact = bound_path_fact(std::move(fact));
  if (is_location_variable(key)) {
    overlay_store(state, key, fact);
    return;
  }
  bool exported = false;
  if (windows && key.rfind("env:", 0) == 0) {
    exported = true;
  } else if (auto leaf = tree_lookup(state.tree, key)) {
    exported = leaf->exported;
  }
  set_tree_fact(state.tree, key, fact, exported);
}

void export_variable(ShellState& state, std::string_view name, std::optional<PathFact> fact) {
  if (is_location_variable(name)) {
    if (fact) assign_variable(state, name, std::move(*fact), ShellDialect::posix);
    return;
  }
  PathFact value;
  if (fact) {
    value = bound_path_fact(std::move(*fact));
  } else {
    auto leaf = tree_lookup(state.tree, name);
    if (!leaf) return;
    value = leaf->fact;
  }
  set_tree_fact(state.tree, name, value, true);
}

PathFact narrow_to_non_empty(const ShellState& state, std::string_view name) {
  auto fact = lookup_variable(state, name, ShellDialect::posix);
  if (fact && fact->tag == PathFact::Tag::Texts) {
    std::vector<std::string> kept;
    for (const auto& t : fact->texts)
      if (!t.empty()) kept.push_back(t);
    if (kept.empty()) return PathFact::unknown();
    if (kept.size() == 1) return PathFact::text(kept[0]);
    return {PathFact::Tag::Texts, kept, {}};
  }
  return PathFact::unknown_non_empty();
}

void join_overlays(ShellState& state, const std::shared_ptr<const LocationOverlay>& other, bool other_standard) {
  state.standard_locations = state.standard_locations && other_standard;
  if (state.overlay == other) return;
  static const LocationOverlay empty;
  const LocationOverlay& mine = state.overlay ? *state.overlay : empty;
  const LocationOverlay& theirs = other ? *other : empty;
  auto joined = std::make_shared<LocationOverlay>();
  for (const auto& [name, fact] : mine) {
    auto it = theirs.find(name);
    (*joined)[name] = it != theirs.end() && it->second == fact ? fact : PathFact::unknown();
  }
  for (const auto& [name, fact] : theirs)
    if (!mine.count(name)) (*joined)[name] = PathFact::unknown();
  state.overlay = std::move(joined);
}

}  // namespace fernquill::guard
