#include "ssh/host_key/host_key_policy.h"

#include "path/home.h"

namespace fernquill::ssh {

std::filesystem::path default_known_hosts_path(const base::Environment& env) {
  return path::user_home_dir(std::filesystem::path(".ssh") / "known_hosts", env);
}

}  // namespace fernquill::ssh
