#include "path/path_compare.h"

namespace fernquill::path {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_unc(std::string_view text) {
  if (text.size() < 4) return false;
  return ascii_lower(text[0]) == 'u' && ascii_lower(text[1]) == 'n' && ascii_lower(text[2]) == 'c' &&
         text[3] == '\\';
}

}  // namespace

std::string windows_path_key(std::string_view path) {
  std::string key;
  if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
    if (starts_with_unc(path)) {
      key = "\\\\";
      path.remove_prefix(4);
    }
  }
  key.append(path);
  for (char& c : key) {
    c = c == '\\' ? '/' : ascii_lower(c);
  }
  return key;
}

bool paths_equivalent(std::string_view a, std::string_view b, bool windows) {
  if (!windows) return a == b;
  return windows_path_key(a) == windows_path_key(b);
}

}  // namespace fernquill::path
