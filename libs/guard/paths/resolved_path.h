#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/dialect.h"

namespace fernquill::guard {

enum class PathRoot : std::uint8_t { Posix = 0, Drive = 1, Home = 2, SystemRoot = 3, Unprotected = 4 };

// A resolved location: an anchor and normalised components. The component
// "*" is a glob star; "./*" is a file literally named "*".
struct ResolvedPath {
  std::vector<std::string> components;
  PathRoot root = PathRoot::Posix;
  char drive = 0;

  // Sum over the components of (length + 1).
  std::size_t text_length() const;
};

using PathRef = std::shared_ptr<const ResolvedPath>;

bool paths_equal(const ResolvedPath& a, const ResolvedPath& b);
bool paths_equal(const PathRef& a, const PathRef& b);  // null equals null

enum class ProtectionClass : std::uint8_t {
  ProtectedDirectory = 0,
  ProtectedTree = 1,
  CriticalFiles = 2,
  BlockDevice = 3,
  AuthorizedKeysFile = 4
};

enum class ProtectionReach : std::uint8_t { Definite = 0, Possible = 1, None = 2 };

struct PathPrefix {
  enum class Anchor : std::uint8_t { posix, drive, relative } anchor = Anchor::relative;
  char drive = 0;
  std::size_t length = 0;
};

PathPrefix parse_path_prefix(std::string_view text, ShellDialect dialect);

// Resolves a path text. `stars` are the offsets of glob stars in the text;
// `candidate` is the working directory (null when unknown); `base` is what
// the text continues (null when none).
std::optional<ResolvedPath> resolve_path_text(std::string_view text, const std::vector<std::size_t>& stars,
                                              ShellDialect dialect, const ResolvedPath* candidate,
                                              const ResolvedPath* base);

bool is_protected_directory(PathRoot root, char drive, const std::vector<std::string>& components);
bool is_block_device_name(std::string_view component);
// Whether a stored component (a name, the glob star, or a pattern) can name
// the given entry.
bool component_matches(const std::string& component, std::string_view name);
bool path_in_class(ProtectionClass cls, const ResolvedPath& path);

}  // namespace fernquill::guard
