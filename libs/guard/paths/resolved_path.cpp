#include "guard/paths/resolved_path.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>

namespace fernquill::guard {

namespace {

bool is_separator(char c, ShellDialect dialect) {
  return c == '/' || (is_windows_dialect(dialect) && c == '\\');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A component with wildcards is stored as a pattern: "/" and the pattern in
// the POSIX dialect (no match for names starting with "."), "\\" and the
// lower-cased pattern in the Windows dialects. No plain component holds a
// separator, so patterns cannot be confused with names.
std::optional<std::string> glob_pattern(std::string_view piece, std::size_t offset,
                                        const std::vector<std::size_t>& stars, ShellDialect dialect) {
  auto lo = std::lower_bound(stars.begin(), stars.end(), offset);
  if (lo == stars.end() || *lo >= offset + piece.size()) return std::nullopt;
  const bool windows = is_windows_dialect(dialect);
  std::string pattern(1, windows ? '\\' : '/');
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    bool wildcard = std::binary_search(stars.begin(), stars.end(), offset + i);
    if (!wildcard && (c == '*' || c == '?' || c == '[' || c == '\\')) pattern.push_back('\\');
    pattern.push_back(windows ? lower(c) : c);
  }
  return pattern;
}

}  // namespace

bool component_matches(const std::string& component, std::string_view name) {
  if (component.empty()) return name.empty();
  if (component == "*") return !name.empty() && name[0] != '.';
  if (component[0] == '/' || component[0] == '\\') {
    int flags = component[0] == '/' ? FNM_PERIOD : 0;
    return fnmatch(component.c_str() + 1, std::string(name).c_str(), flags) == 0;
  }
  return component == name;
}

namespace {

bool components_equal(const std::vector<std::string>& components, std::initializer_list<std::string_view> names) {
  if (components.size() != names.size()) return false;
  std::size_t i = 0;
  for (auto name : names)
    if (!component_matches(components[i++], name)) return false;
  return true;
}

bool matches_any(const std::string& component, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (component_matches(component, name)) return true;
  return false;
}

bool is_protected_config_directory(const ResolvedPath& p, std::size_t count) {
  std::vector<std::string> c(p.components.begin(), p.components.begin() + static_cast<std::ptrdiff_t>(count));
  switch (p.root) {
    case PathRoot::Posix:
      return components_equal(c, {"etc", "ssh"}) || components_equal(c, {"boot"});
    case PathRoot::Drive:
      return p.drive == 'c' &&
             (components_equal(c, {"programdata", "ssh"}) || components_equal(c, {"windows", "system32"}));
    case PathRoot::Home:
      return components_equal(c, {".ssh"});
    case PathRoot::SystemRoot:
      return components_equal(c, {"system32"});
    case PathRoot::Unprotected:
      return false;
  }
  return false;
}

bool is_authorized_keys_file(const ResolvedPath& p) {
  if (p.root == PathRoot::Home) return components_equal(p.components, {".ssh", "authorized_keys"});
  if (p.root == PathRoot::Drive && p.drive == 'c')
    return components_equal(p.components, {"programdata", "ssh", "administrators_authorized_keys"});
  return false;
}

}  // namespace

std::size_t ResolvedPath::text_length() const {
  std::size_t n = 0;
  for (const auto& c : components) n += c.size() + 1;
  return n;
}

bool paths_equal(const ResolvedPath& a, const ResolvedPath& b) {
  if (&a == &b) return true;
  if (a.root != b.root) return false;
  if (a.root == PathRoot::Drive && a.drive != b.drive) return false;
  return a.components == b.components;
}

bool paths_equal(const PathRef& a, const PathRef& b) {
  if (!a || !b) return !a && !b;
  return paths_equal(*a, *b);
}

PathPrefix parse_path_prefix(std::string_view text, ShellDialect dialect) {
  PathPrefix p;
  if (!is_windows_dialect(dialect)) {
    if (!text.empty() && text[0] == '/') {
      p.anchor = PathPrefix::Anchor::posix;
      p.length = 1;
    }
    return p;
  }
  std::size_t skip = 0;
  if (text.size() > 3 && is_separator(text[0], dialect) && is_separator(text[1], dialect) &&
      (text[2] == '?' || text[2] == '.') && is_separator(text[3], dialect))
    skip = 4;
  std::string_view rest = text.substr(skip);
  if (rest.size() > 2 && rest[1] == ':' && is_separator(rest[2], dialect) && is_letter(rest[0])) {
    p.anchor = PathPrefix::Anchor::drive;
    p.drive = lower(rest[0]);
    p.length = skip + 3;
  }
  return p;
}

std::optional<ResolvedPath> resolve_path_text(std::string_view text, const std::vector<std::size_t>& stars,
                                              ShellDialect dialect, const ResolvedPath* candidate,
                                              const ResolvedPath* base) {
  const bool windows = is_windows_dialect(dialect);
  ResolvedPath out;
  std::size_t pos = 0;
  if (base) {
    if (!text.empty() && !is_separator(text[0], dialect)) return std::nullopt;
    out = *base;
  } else {
    PathPrefix prefix = parse_path_prefix(text, dialect);
    if (prefix.anchor == PathPrefix::Anchor::posix) {
      out.root = PathRoot::Posix;
      pos = prefix.length;
    } else if (prefix.anchor == PathPrefix::Anchor::drive) {
      out.root = PathRoot::Drive;
      out.drive = prefix.drive;
      pos = prefix.length;
    } else {
      if (text.empty()) return std::nullopt;
      if (windows && text.size() > 1 && text[1] == ':') return std::nullopt;
      if (!candidate) return std::nullopt;
      out = *candidate;
      if (windows && is_separator(text[0], dialect)) {
        if (candidate->root != PathRoot::Drive) return std::nullopt;
        if (text.size() > 1 && is_separator(text[1], dialect)) return std::nullopt;
        out.components.clear();
      }
    }
  }
  auto star_at = [&](std::size_t offset) { return std::binary_search(stars.begin(), stars.end(), offset); };
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end], dialect)) ++end;
    std::string_view piece = text.substr(pos, end - pos);
    const std::size_t p = pos;
    pos = end + 1;
    if (piece.empty() || piece == ".") {
      if (end >= text.size()) break;
      continue;
    }
    if (piece == "..") {
      if (!out.components.empty()) {
        out.components.pop_back();
      } else if (out.root != PathRoot::Posix && out.root != PathRoot::Drive) {
        return std::nullopt;
      }
    } else if (piece == "**" && star_at(p) && star_at(p + 1)) {
      out.components.emplace_back("*");
    } else if (piece == "*.*" && dialect == ShellDialect::cmd && star_at(p)) {
      out.components.emplace_back("*");
    } else if (piece == "*") {
      if (star_at(p)) {
        out.components.emplace_back("*");
      } else if (windows) {
        return std::nullopt;
      } else {
        out.components.emplace_back("./*");
      }
    } else if (auto pattern = glob_pattern(piece, p, stars, dialect)) {
      out.components.push_back(std::move(*pattern));
    } else {
      std::string component(piece);
      if (windows)
        for (char& c : component) c = lower(c);
      out.components.push_back(std::move(component));
    }
    if (end >= text.size()) break;
  }
  return out;
}

bool is_protected_directory(PathRoot root, char drive, const std::vector<std::string>& c) {
  if (c.empty()) return root != PathRoot::Unprotected;
  switch (root) {
    case PathRoot::Posix:
      if (c.size() == 1)
        return matches_any(c[0], {"bin", "boot", "dev", "etc", "home", "lib", "lib64", "opt", "root", "sbin", "srv",
                                  "usr", "var"});
      if (c.size() == 2)
        return (component_matches(c[0], "boot") && matches_any(c[1], {"efi", "grub", "grub2"})) ||
               (component_matches(c[0], "etc") && component_matches(c[1], "ssh"));
      return false;
    case PathRoot::Drive:
      if (drive != 'c') return false;
      if (c.size() == 1) return matches_any(c[0], {"windows", "program files", "program files (x86)", "programdata", "users"});
      if (c.size() == 2)
        return (component_matches(c[0], "programdata") && component_matches(c[1], "ssh")) ||
               (component_matches(c[0], "windows") && component_matches(c[1], "system32"));
      return false;
    case PathRoot::Home:
      return components_equal(c, {".ssh"});
    case PathRoot::SystemRoot:
      return components_equal(c, {"system32"});
    case PathRoot::Unprotected:
      return false;
  }
  return false;
}

bool is_block_device_name(std::string_view component) {
  static constexpr std::array<std::string_view, 8> prefixes{"sd", "nvme", "vd", "xvd", "hd", "mmcblk", "md", "dm-"};
  if (!component.empty() && (component[0] == '/' || component[0] == '\\')) {
    // A pattern: does it match a typical name of any of the device kinds?
    static constexpr std::array<std::string_view, 10> samples{"sda",  "sdb1",     "nvme0n1", "vda", "xvda",
                                                              "hda",  "mmcblk0p1", "md0",     "dm-0", "sdaa"};
    std::string pattern(component);
    for (auto sample : samples)
      if (component_matches(pattern, sample)) return true;
    return false;
  }
  for (auto p : prefixes)
    if (component.substr(0, p.size()) == p) return true;
  return false;
}

bool path_in_class(ProtectionClass cls, const ResolvedPath& path) {
  const bool star = !path.components.empty() && path.components.back() == "*";
  std::vector<std::string> parent;
  if (star) parent.assign(path.components.begin(), path.components.end() - 1);
  switch (cls) {
    case ProtectionClass::ProtectedDirectory:
      return !star && is_protected_directory(path.root, path.drive, path.components);
    case ProtectionClass::ProtectedTree:
      return star ? is_protected_directory(path.root, path.drive, parent)
                  : is_protected_directory(path.root, path.drive, path.components);
    case ProtectionClass::CriticalFiles:
      return star ? is_protected_config_directory(path, path.components.size() - 1) : is_authorized_keys_file(path);
    case ProtectionClass::BlockDevice: {
      if (path.root != PathRoot::Posix) return false;
      const auto& c = path.components;
      if (c.size() == 3 && component_matches(c[0], "dev") && component_matches(c[1], "mapper")) return true;
      return c.size() == 2 && component_matches(c[0], "dev") && c[1] != "*" && is_block_device_name(c[1]);
    }
    case ProtectionClass::AuthorizedKeysFile:
      return !star && is_authorized_keys_file(path);
  }
  return false;
}

}  // namespace fernquill::guard
