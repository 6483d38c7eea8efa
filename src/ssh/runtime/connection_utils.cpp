#include "ssh/runtime/connection_utils.h"

#include <cstring>

#include <fmt/format.h>

#include "base/text.h"

namespace fernquill::ssh {

base::Error missing_key_error(std::string_view key_path) {
  return base::Error(fmt::format("SSH key does not exist: {}", key_path), base::ErrorKind::not_found);
}

base::Error key_load_context(std::string_view key_path, base::Error cause) {
  return base::Error::wrap(fmt::format("loading SSH private key {}", key_path), std::move(cause));
}

base::Error connect_timeout_error(std::string_view server, std::uint64_t limit_ms) {
  return base::Error(fmt::format("SSH connection to {} timed out after {} ms", server, limit_ms),
                     base::ErrorKind::timed_out);
}

base::Error auth_timeout_error(std::string_view server) {
  return base::Error(fmt::format("SSH authentication for {} timed out after {} ms", server, kAuthenticationLimitMs),
                     base::ErrorKind::timed_out);
}

base::Error key_login_verify_timeout_error(std::string_view server, std::uint64_t limit_ms) {
  return base::Error(fmt::format("verifying the SSH key login to {} timed out after {} ms", server, limit_ms),
                     base::ErrorKind::timed_out);
}

base::Error current_exe_error(std::error_code cause) {
  return base::Error::wrap("locating the running FernQuill binary", base::Error::from_error_code(cause));
}

std::optional<std::string> login_user_or_environment(const std::optional<std::string>& user,
                                                     const base::Environment& env) {
  if (user) return user;
  auto value = env.get("USER");
  if (value && base::is_valid_utf8(*value)) return value;
  return std::nullopt;
}

std::string login_user_or_root(const std::optional<std::string>& user) { return user ? *user : std::string("root"); }

IngressKeyIdentity ingress_key_identity(SharedSshKey key) {
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  if (!key || ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK ||
      hash == nullptr) {
    throw base::Error("encoding the SSH public key failed", base::ErrorKind::invalid_data);
  }
  Sha256Digest digest{};
  const bool fits = length == digest.size();
  if (fits) std::memcpy(digest.data(), hash, digest.size());
  ssh_clean_pubkey_hash(&hash);
  if (!fits) throw base::Error("encoding the SSH public key failed", base::ErrorKind::invalid_data);
  return IngressKeyIdentity{std::move(key), digest};
}

bool static_entry_matches(const std::vector<RecordedLoginEntry>& entries, std::string_view account,
                          std::string_view text, const config::ServerConfig& server) {
  const bool windows = server.platform && base::ascii_iequals(*server.platform, "windows");
  for (const auto& entry : entries) {
    if (entry.name != "static" || !entry.data || entry.account != account || !entry.value) continue;
    const bool equal = windows ? base::ascii_iequals(*entry.value, text) : *entry.value == text;
    if (equal) return true;
  }
  return false;
}

}  // namespace fernquill::ssh
