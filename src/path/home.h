#pragma once

#include <filesystem>

#include "base/environment.h"

namespace fernquill::path {

// `relative` under the user's home: HOME when set (even when empty), else
// USERPROFILE, else nothing (the argument itself is returned). An absolute
// argument replaces the base.
std::filesystem::path user_home_dir(const std::filesystem::path& relative);
std::filesystem::path user_home_dir(const std::filesystem::path& relative, const base::Environment& env);

}  // namespace fernquill::path
