#include "tools/list_servers_tool.h"

#include <utility>
#include <vector>

#include "config/catalog_rules.h"
#include "ssh/runtime/record_view.h"

namespace fernquill::tools {
namespace {

using Json = nlohmann::json;

template <typename T>
Json optional_text(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The catalog records an entry from the center as "center"; the listing
// names that origin "central".
std::string_view source_label(std::string_view source) {
  if (source == "center") return "central";
  return source;
}

}  // namespace

std::string_view list_servers_authentication(const config::ServerConfig& entry) {
  using config::CredentialTier;
  using config::CredentialUnavailableReason;
  if (entry.center.credential_tier == CredentialTier::unknown) return "unavailable";
  if (entry.center.credential_unavailable == CredentialUnavailableReason::unknown) return "unavailable";
  if (entry.center.credential_tier == CredentialTier::ca || entry.center.credential_tier == CredentialTier::ca_only) {
    return "certificate";
  }
  if (entry.password) return "password";
  if (entry.passphrase) return "key_with_passphrase_or_agent";
  if (entry.key_path) return "key";
  if (entry.private_key) return "key";
  if (source_label(entry.source) == "central") return "not_configured";
  return "agent_or_default";
}

Json list_servers_entry(const config::ServerConfig& entry) {
  Json server{
      {"name", entry.name},
      {"host", entry.host},
      {"user", optional_text(entry.user)},
      {"port", entry.port},
      {"description", optional_text(entry.description)},
      {"platform", optional_text(entry.platform)},
      {"mode", entry.mode},
      {"guard", entry.policy.guard},
      {"guard_lifecycle", entry.policy.guard_lifecycle},
      {"sandbox", entry.policy.sandbox},
      {"sandbox_writable_roots", entry.policy.sandbox_writable_roots},
      {"source", source_label(entry.source)},
      {"authentication", list_servers_authentication(entry)},
      {"proxyJump", optional_text(entry.proxy_jump)},
      {"addressScope", entry.proxy_jump ? Json(*entry.proxy_jump) : Json("this-device")},
  };
  try {
    config::validate_server_entry(entry, entry.mode);
  } catch (const base::Error& error) {
    server["policyError"] = error.message();
  }
  return server;
}

boost::asio::awaitable<Json> list_servers_tool(ToolServerState state) {
  auto op = ssh::catalog_list_servers(state.runtime);
  std::vector<config::ServerConfig> entries = co_await std::move(op);
  Json servers = Json::array();
  for (const auto& entry : entries) servers.push_back(list_servers_entry(entry));
  Json result{{"success", true}, {"count", entries.size()}, {"servers", std::move(servers)}};
  co_return result;
}

}  // namespace fernquill::tools
