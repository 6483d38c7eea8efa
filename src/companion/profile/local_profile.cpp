#include "companion/profile/local_profile.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "companion/profile/sha256_hex.h"
#include "config/local_catalog.h"
#include "path/home.h"
#include "path/owned_file.h"
#include "path/private_dir.h"

namespace fernquill::companion {

std::filesystem::path absolute_lexically(const std::filesystem::path& path) {
  if (path.empty()) throw base::Error("cannot make an empty path absolute", base::ErrorKind::invalid_input);
  std::filesystem::path joined = path.is_absolute() ? path : std::filesystem::current_path() / path;
  std::filesystem::path out;
  for (const auto& part : joined) {
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

std::filesystem::path local_profile_ensure(const base::Environment& env) {
  const auto paths = config::local_catalog_paths(env);
  nlohmann::ordered_json profile;
  profile["localConfig"] = absolute_lexically(paths.catalog).string();
  if (paths.env_file) {
    profile["envFile"] = absolute_lexically(*paths.env_file).string();
  } else {
    profile["envFile"] = nullptr;
  }
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  for (const auto& [name, value] : env.vars()) {  // the map keeps byte order of names
    if (name.starts_with("FERNQUILL_SERVER_") || name == "FERNQUILL_NETWORK_STATE" ||
        name == "FERNQUILL_EXECUTION_ROUTES") {
      settings[name] = value;
    }
  }
  std::string profile_text;
  std::string settings_text;
  try {
    profile_text = profile.dump();
    settings_text = settings.dump();
  } catch (const nlohmann::json::exception&) {
    throw base::Error("the local companion profile cannot be written as JSON", base::ErrorKind::invalid_data);
  }
  Sha256Hex digest;
  digest.update(profile_text);
  digest.update(settings_text);
  const auto directory = path::user_home_dir(".fernquill/profiles", env);
  path::create_private_dir(directory);
  const auto file = directory / ("local-" + digest.finish() + ".json");
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return file;
  path::owned_file_replace_atomically(file, profile_text);
  return file;
}

}  // namespace fernquill::companion
