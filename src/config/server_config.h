#pragma once

// The record of one catalog server and its JSON form.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secret.h"
#include "config/execution_policy.h"

namespace fernquill::config {

enum class CredentialTier { static_tier, ca, ca_only, unknown };
enum class SudoDelivery { none, admin };
enum class CredentialUnavailableReason {
  certificate_auth_required,
  ca_key_recovery_required,
  low_privilege_account_required,
  login_account_required,
  unknown,
};

std::string_view to_text(CredentialTier tier);
std::string_view to_text(SudoDelivery delivery);
std::string_view to_text(CredentialUnavailableReason reason);
// Any text other than the known tiers reads as unknown.
CredentialTier credential_tier_from_text(std::string_view text);

struct RestrictedAccounts {
  std::optional<std::string> readonly;
  std::optional<std::string> restricted;
  friend bool operator==(const RestrictedAccounts&, const RestrictedAccounts&) = default;
};

struct JumpAuthority {
  std::string next_hop_uid;  // UUID, hyphenated lower-case
  std::string next_hop;
  std::string host;
  std::uint16_t port = 0;
  std::string login;
  std::string ca_fingerprint;
  std::uint64_t ca_generation = 0;
  friend bool operator==(const JumpAuthority&, const JumpAuthority&) = default;
};

inline constexpr std::uint64_t kDefaultTargetCertValiditySeconds = 300;

// Members only the center sets; the local file and the environment cannot.
struct CenterManagedSettings {
  std::optional<std::string> server_uid;  // UUID, hyphenated lower-case
  CredentialTier credential_tier = CredentialTier::static_tier;
  SudoDelivery sudo_delivery = SudoDelivery::none;
  std::uint64_t target_cert_validity_seconds = kDefaultTargetCertValiditySeconds;
  bool manual_maintenance = false;
  std::optional<std::string> ca_fingerprint;
  std::optional<std::uint64_t> ca_generation;
  RestrictedAccounts restricted_accounts;
  std::vector<JumpAuthority> jump_authorities;
  std::optional<CredentialUnavailableReason> credential_unavailable;
  bool break_glass_waived = false;

  bool is_default() const;
  friend bool operator==(const CenterManagedSettings&, const CenterManagedSettings&) = default;
};

using Stamp = std::array<std::uint8_t, 32>;

struct ServerConfig {
  std::string name;
  CenterManagedSettings center;
  std::string host;
  std::optional<std::string> user;
  std::optional<base::SecretString> password;
  std::optional<std::string> key_path;
  std::optional<base::SecretString> passphrase;
  std::uint16_t port = 22;
  std::optional<std::string> default_dir;
  std::optional<base::SecretString> sudo_password;
  std::optional<std::string> description;
  std::optional<std::string> platform;
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  std::string mode = "unrestricted";
  std::vector<std::string> allow_patterns;
  std::vector<std::string> deny_patterns;
  ExecutionPolicy policy;
  std::optional<std::string> audit_log;
  std::string source;  // "toml", "env" or "center"

  // In-memory members without a file or JSON form.
  Stamp access_stamp{};
  Stamp credential_stamp{};
  bool lease_expired = false;
  // An OpenSSH private key held in memory; copies share it.
  std::shared_ptr<const base::SecretString> private_key;
  bool authoritative_credentials = false;
  // An OpenSSH public-key line; when present it alone decides the host key.
  std::optional<std::string> pinned_host_key;
};

// The JSON form, members in the record's order; optional blocks appear only
// when they differ from their defaults.
nlohmann::ordered_json server_config_to_json(const ServerConfig& config);

// Reads the JSON form: name, host, port, mode, allow_patterns, deny_patterns
// and source are required ("missing field `x`"); unknown members are ignored.
ServerConfig server_config_from_json(const nlohmann::json& value);

}  // namespace fernquill::config
