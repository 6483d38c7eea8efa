#include "ssh/pool/pool_key.h"

#include "base/text.h"

namespace fernquill::ssh {

std::string pool_key_name(std::string_view name) { return base::ascii_lower(base::trim_whitespace(name)); }

PoolKey pool_key_for_target(const std::optional<ScopeId>& scope, const config::ServerConfig& target,
                            std::uint8_t kind) {
  PoolKey key;
  key.scope = scope;
  key.name = pool_key_name(target.name);
  key.stamp_a = target.access_stamp;
  key.stamp_b = target.credential_stamp;
  key.kind = kind;
  return key;
}

}  // namespace fernquill::ssh
