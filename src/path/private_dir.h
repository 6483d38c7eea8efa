#pragma once

#include <filesystem>

namespace fernquill::path {

// Creates the directory and any missing ancestors, then sets the directory
// itself to mode 0700 (an existing, wider directory is narrowed; ancestors
// keep their modes). No ownership check.
void create_private_dir(const std::filesystem::path& path);

// Creates the last component only, mode 0700; an existing directory is
// accepted only when it is private and owned by this user. Nothing is
// repaired: "the existing state directory must be private and owned by this
// identity".
void private_state_dir_create(const std::filesystem::path& path);

}  // namespace fernquill::path
