#include "companion/program/release_stamp.h"

#include <sys/stat.h>

namespace fernquill::companion {

std::optional<ReleaseStamp> release_stamp_of(const std::filesystem::path& path) noexcept {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return ReleaseStamp{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace fernquill::companion
