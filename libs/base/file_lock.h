#pragma once

#include <filesystem>
#include <optional>

#include "base/unique_fd.h"

namespace fernquill::base {

// An exclusive advisory lock on a small ".lock" file, held while the object
// lives. It uses flock(2), whose locks belong to the open file description:
// a second FileLock on the same path conflicts even inside one process, which
// classic POSIX record locks would not do.
class FileLock {
 public:
  // Takes the lock without waiting; nothing when another holder has it.
  // The file is created with mode 0600 when missing; a symbolic link is
  // refused. Other failures throw Error.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);
  // Waits until the lock is free.
  static FileLock acquire(const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock() = default;  // closing the descriptor releases the lock

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace fernquill::base
