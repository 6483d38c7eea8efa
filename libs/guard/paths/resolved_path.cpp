#include "guard/paths/resolved_path.h"

#include <algorithm>
#include <array>

namespace fernquill::guard {

namespace {

bool is_separator(char c, ShellDialect dialect) {
  return c == '/' || (is_windows_dialect(dialect) && c == '\\');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool components_equal(const std::vector<std::string>& components, std::initializer_list<std::string_view> names) {
  if (components.size() != names.size()) return false;
  std::size_t i = 0;
  for (auto name : names)
    if (components[i++] != name) return false;
  return true;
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
    case PathRoot::Posix: {
      static constexpr std::array<std::string_view, 13> top{"bin", "boot", "dev", "etc",  "home", "lib", "lib64",
                                                            "opt", "root", "sbin", "srv", "usr",  "var"};
      if (c.size() == 1) return std::find(top.begin(), top.end(), c[0]) != top.end();
      if (c.size() == 2)
        return (c[0] == "boot" && (c[1] == "efi" || c[1] == "grub" || c[1] == "grub2")) ||
               (c[0] == "etc" && c[1] == "ssh");
      return false;
    }
    case PathRoot::Drive:
      if (drive != 'c') return false;
      if (c.size() == 1)
        return c[0] == "windows" || c[0] == "program files" || c[0] == "program files (x86)" ||
               c[0] == "programdata" || c[0] == "users";
      if (c.size() == 2)
        return (c[0] == "programdata" && c[1] == "ssh") || (c[0] == "windows" && c[1] == "system32");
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
      if (c.size() == 3 && c[0] == "dev" && c[1] == "mapper") return true;
      return c.size() == 2 && c[0] == "dev" && is_block_device_name(c[1]);
    }
    case ProtectionClass::AuthorizedKeysFile:
      return !star && is_authorized_keys_file(path);
  }
  return false;
}

}  // namespace fernquill::guard
