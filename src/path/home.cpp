#include "path/home.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace fernquill::path {
namespace {

std::filesystem::path join_home(std::optional<std::string> home, std::optional<std::string> profile,
                                const std::filesystem::path& relative) {
  std::filesystem::path base;
  if (home) {
    base = *home;
  } else if (profile) {
    base = *profile;
  }
  return base / relative;
}

std::optional<std::string> getenv_opt(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::filesystem::path user_home_dir(const std::filesystem::path& relative) {
  return join_home(getenv_opt("HOME"), getenv_opt("USERPROFILE"), relative);
}

std::filesystem::path user_home_dir(const std::filesystem::path& relative, const base::Environment& env) {
  return join_home(env.get("HOME"), env.get("USERPROFILE"), relative);
}

}  // namespace fernquill::path
