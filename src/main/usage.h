#pragma once

#include <string>
#include <string_view>

namespace fernquill::main {

inline constexpr std::string_view kVersionLine = "fernquill 7.0.1";

// The usage text printed by --help, without its final newline.
std::string usage_text();

}  // namespace fernquill::main
