#pragma once

// Small shared pieces of the connection layer: the fixed error texts, the
// login-user fallback, the identity of a key used for a managed ingress and
// the test for a recorded static-login entry. (The selection of the route
// records of one server, routes_for_server, is in route_selection.h.)

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/error.h"
#include "config/server_config.h"
#include "ssh/libssh.h"
#include "ssh/runtime/sha256.h"

namespace fernquill::ssh {

inline constexpr std::uint64_t kOpenLimitMs = 65000;
inline constexpr std::uint64_t kAuthenticationLimitMs = 20000;

// "SSH key does not exist: {}"
base::Error missing_key_error(std::string_view key_path);
// "loading SSH private key {}" over the cause.
base::Error key_load_context(std::string_view key_path, base::Error cause);
// "SSH connection to {} timed out after {} ms"
base::Error connect_timeout_error(std::string_view server, std::uint64_t limit_ms = kOpenLimitMs);
// "SSH authentication for {} timed out after 20000 ms"
base::Error auth_timeout_error(std::string_view server);
// "verifying the SSH key login to {} timed out after {} ms"
base::Error key_login_verify_timeout_error(std::string_view server, std::uint64_t limit_ms = kOpenLimitMs);
// "locating the running FernQuill binary: {os error}"
base::Error current_exe_error(std::error_code cause);

// The given user, else USER when set and valid text, else nothing.
std::optional<std::string> login_user_or_environment(const std::optional<std::string>& user,
                                                     const base::Environment& env);
// The given user, else "root". A present but empty user stays empty.
std::string login_user_or_root(const std::optional<std::string>& user);

using SharedSshKey = std::shared_ptr<std::remove_pointer_t<ssh_key>>;

struct IngressKeyIdentity {
  SharedSshKey key;     // the key given, shared
  Sha256Digest digest;  // SHA-256 of the public key's wire encoding
};

// Fails with the encoder's error when the public key cannot be encoded.
IngressKeyIdentity ingress_key_identity(SharedSshKey key);

// One recorded login entry, as far as the static-login test reads it.
struct RecordedLoginEntry {
  std::string name;
  std::string account;
  std::optional<std::string> value;
  std::optional<nlohmann::json> data;
};

// True when an entry named exactly "static", with its JSON value present, for
// `account` (byte for byte), has a value equal to `text`; on a "windows"
// platform (any case) the value is compared ignoring ASCII case.
bool static_entry_matches(const std::vector<RecordedLoginEntry>& entries, std::string_view account,
                          std::string_view text, const config::ServerConfig& server);

}  // namespace fernquill::ssh
