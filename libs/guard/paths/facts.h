#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "guard/dialect.h"
#include "guard/paths/resolved_path.h"

namespace fernquill::guard {

inline constexpr std::size_t max_fact_bytes = 512;

// What is known about one variable's value.
struct PathFact {
  enum class Tag : std::uint8_t { Unknown, UnknownNonEmpty, Text, Texts, Path, Paths };
  Tag tag = Tag::Unknown;
  std::vector<std::string> texts;  // Text: one; Texts: 2 to 4, ascending
  std::vector<PathRef> paths;      // Path: one; Paths: 1 to 4, null = unknown

  static PathFact unknown() { return {}; }
  static PathFact unknown_non_empty() { return {Tag::UnknownNonEmpty, {}, {}}; }
  static PathFact text(std::string t) { return {Tag::Text, {std::move(t)}, {}}; }
  static PathFact path(PathRef p) { return {Tag::Path, {}, {std::move(p)}}; }

  bool non_empty() const;
  PathFact widened() const;
  friend bool operator==(const PathFact& a, const PathFact& b);
};

PathFact bound_path_fact(PathFact fact);

// Slots of variable names, in first-store order; shared by a whole assessment.
struct NameTable {
  std::unordered_map<std::string, std::uint64_t> slots;
  std::size_t size() const { return slots.size(); }
};

struct FactNode {
  bool leaf = false;
  std::shared_ptr<FactNode> child[2];
  PathFact fact;
  bool exported = false;
};

using NodeRef = std::shared_ptr<FactNode>;

struct FactTree {
  std::shared_ptr<NameTable> names;
  NodeRef root;
  std::uint32_t depth = 0;
};

struct TreeLeaf {
  PathFact fact;
  bool exported = false;
};

std::optional<TreeLeaf> tree_lookup(const FactTree& tree, std::string_view name);
// Stores a fact (Unknown removes the leaf) unless nothing changes.
void set_tree_fact(FactTree& tree, std::string_view name, const PathFact& fact, bool exported);
void tree_join(FactTree& tree, FactTree other);
void tree_keep_exported(NodeRef& node, std::uint32_t level);
void tree_widen(NodeRef& node, std::uint32_t level);

using LocationOverlay = std::map<std::string, PathFact>;

bool is_location_variable(std::string_view name);

struct ShellState;

std::optional<PathFact> lookup_variable(const ShellState& state, std::string_view name, ShellDialect dialect);
void assign_variable(ShellState& state, std::string_view name, PathFact fact, ShellDialect dialect);
void export_variable(ShellState& state, std::string_view name, std::optional<PathFact> fact);
PathFact narrow_to_non_empty(const ShellState& state, std::string_view name);
// The overlay of `state` keeps only what both overlays know alike.
void join_overlays(ShellState& state, const std::shared_ptr<const LocationOverlay>& other, bool other_standard);

}  // namespace fernquill::guard
