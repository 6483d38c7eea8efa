#include "companion/profile/profile_updates.h"

#include <system_error>

#include "base/error.h"

namespace fernquill::companion {

std::filesystem::path profile_updates_dir(const std::filesystem::path& profile_path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(profile_path, ec);
  if (ec) throw base::Error::from_error_code(ec);
  if (!canonical.has_parent_path() || canonical == canonical.root_path()) {
    throw base::Error("profile has no parent", base::ErrorKind::invalid_input);
  }
  return canonical.parent_path() / "updates";
}

}  // namespace fernquill::companion
