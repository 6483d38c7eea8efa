#pragma once

#include <string>
#include <string_view>

namespace fernquill::path {

// The comparison key of a Windows path: the verbatim prefix dropped (a
// verbatim UNC prefix becomes two backslashes), backslashes turned into
// slashes, ASCII letters folded to lower case.
std::string windows_path_key(std::string_view path);

// Byte equality, or with `windows` equality of the Windows keys.
bool paths_equivalent(std::string_view a, std::string_view b, bool windows);

}  // namespace fernquill::path
