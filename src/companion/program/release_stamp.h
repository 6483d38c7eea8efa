#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace fernquill::companion {

// What tells a change of the active release pointer "active.json": its
// modification time and size. Absent when the file cannot be examined; two
// absent stamps are equal.
struct ReleaseStamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::uint64_t size = 0;

  friend bool operator==(const ReleaseStamp&, const ReleaseStamp&) = default;
};

// The stamp of `path` (links followed), or nothing when its status cannot
// be read.
std::optional<ReleaseStamp> release_stamp_of(const std::filesystem::path& path) noexcept;

}  // namespace fernquill::companion
