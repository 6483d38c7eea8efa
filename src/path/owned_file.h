#pragma once

// Private state files of the current user: bounded reads, private opens and
// atomic replacement or creation. These functions keep no state, take no
// locks and block in file-system calls.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace fernquill::path {

// Reads a whole file of at most `limit` bytes (symbolic links are followed).
// Fails with "opening {path}", "reading {path}" over the I/O error, or
// "{path} exceeds its {limit}-byte limit". The result holds the raw bytes.
std::string state_file_read_bounded(const std::filesystem::path& path, std::size_t limit);

// Reads an open descriptor to its end, at most `limit` bytes; `path` names it
// in errors ("reading {path}", "{path} exceeds its {limit}-byte limit").
std::string read_fd_bounded(const base::UniqueFd& fd, const std::filesystem::path& path, std::size_t limit);

// Opens a file read-only that must be private to this user: not a symbolic
// link, a regular file without group or other bits, owned by the effective
// user. Failures are plain I/O errors with a kind: invalid_data "the file is
// not a private regular file", permission_denied "the file belongs to
// another identity", or the system's error. The caller reads the handle.
base::UniqueFd open_owned_private_file(const std::filesystem::path& path);

// Replaces `path` with `contents` through a private temporary sibling that is
// written, flushed to stable storage and renamed into place. Readers see the
// old or the new contents, never a mixture; on failure the target is intact.
void owned_file_replace_atomically(const std::filesystem::path& path, std::string_view contents);

// Like owned_file_replace_atomically, but never replaces an existing file:
// an existing target fails with "atomically creating FernQuill-owned file".
void write_owned_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Fails with an invalid_input error when the path holds a NUL byte.
void check_no_nul(const std::filesystem::path& path);

}  // namespace fernquill::path
