#include "config/server_config.h"

#include "base/error.h"
#include "base/json_reader.h"
#include "base/text.h"

namespace fernquill::config {
namespace {

using base::Error;
using base::ErrorKind;
using base::JsonObjectReader;
using base::SecretString;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A UUID in its hyphenated form (any letter case), returned lower-cased.
std::string read_uuid(const std::string& text, std::string_view member) {
  bool ok = text.size() == 36;
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? text[i] == '-' : is_hex(text[i]);
  }
  if (!ok) throw Error(std::string(member) + " must be a UUID", ErrorKind::invalid_data);
  return base::ascii_lower(text);
}

CredentialUnavailableReason credential_unavailable_from_text(std::string_view text) {
  if (text == "certificate_auth_required") return CredentialUnavailableReason::certificate_auth_required;
  if (text == "ca_key_recovery_required") return CredentialUnavailableReason::ca_key_recovery_required;
  if (text == "low_privilege_account_required") return CredentialUnavailableReason::low_privilege_account_required;
  if (text == "login_account_required") return CredentialUnavailableReason::login_account_required;
  return CredentialUnavailableReason::unknown;
}

SudoDelivery sudo_delivery_from_text(const std::string& text) {
  if (text == "none") return SudoDelivery::none;
  if (text == "admin") return SudoDelivery::admin;
  throw Error("unknown variant `" + text + "`, expected `none` or `admin`", ErrorKind::invalid_data);
}

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson optional_secret(const std::optional<SecretString>& value) {
  return value ? OrderedJson(std::string(value->reveal())) : OrderedJson(nullptr);
}

void write_center_block(OrderedJson& out, const CenterManagedSettings& center) {
  if (center.server_uid) out["serverUid"] = *center.server_uid;
  out["credentialTier"] = to_text(center.credential_tier);
  out["sudoDelivery"] = to_text(center.sudo_delivery);
  if (center.target_cert_validity_seconds != kDefaultTargetCertValiditySeconds) {
    out["targetCertValiditySeconds"] = center.target_cert_validity_seconds;
  }
  out["manualMaintenance"] = center.manual_maintenance;
  if (center.ca_fingerprint) out["caFingerprint"] = *center.ca_fingerprint;
  if (center.ca_generation) out["caGeneration"] = *center.ca_generation;
  OrderedJson accounts = OrderedJson::object();
  if (center.restricted_accounts.readonly) accounts["readonly"] = *center.restricted_accounts.readonly;
  if (center.restricted_accounts.restricted) accounts["restricted"] = *center.restricted_accounts.restricted;
  out["restrictedAccounts"] = std::move(accounts);
  if (!center.jump_authorities.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& jump : center.jump_authorities) {
      OrderedJson item = OrderedJson::object();
      item["nextHopUid"] = jump.next_hop_uid;
      item["nextHop"] = jump.next_hop;
      item["host"] = jump.host;
      item["port"] = jump.port;
      item["login"] = jump.login;
      item["caFingerprint"] = jump.ca_fingerprint;
      item["caGeneration"] = jump.ca_generation;
      list.push_back(std::move(item));
    }
    out["jumpAuthorities"] = std::move(list);
  }
  if (center.credential_unavailable) out["credentialUnavailable"] = to_text(*center.credential_unavailable);
  if (center.break_glass_waived) out["breakGlassWaived"] = true;
}

JumpAuthority read_jump_authority(const Json& value) {
  JsonObjectReader reader(value);
  JumpAuthority jump;
  jump.next_hop_uid = read_uuid(reader.required<std::string>("nextHopUid"), "nextHopUid");
  jump.next_hop = reader.required<std::string>("nextHop");
  jump.host = reader.required<std::string>("host");
  jump.port = reader.required<std::uint16_t>("port");
  jump.login = reader.required<std::string>("login");
  jump.ca_fingerprint = reader.required<std::string>("caFingerprint");
  jump.ca_generation = reader.required<std::uint64_t>("caGeneration");
  return jump;
}

CenterManagedSettings read_center_block(JsonObjectReader<Json>& reader, const Json& object) {
  CenterManagedSettings center;
  if (auto uid = reader.optional<std::string>("serverUid")) center.server_uid = read_uuid(*uid, "serverUid");
  if (auto tier = reader.optional<std::string>("credentialTier")) {
    center.credential_tier = credential_tier_from_text(*tier);
  }
  if (auto delivery = reader.optional<std::string>("sudoDelivery")) {
    center.sudo_delivery = sudo_delivery_from_text(*delivery);
  }
  center.target_cert_validity_seconds =
      reader.value_or<std::uint64_t>("targetCertValiditySeconds", kDefaultTargetCertValiditySeconds);
  if (center.target_cert_validity_seconds < 300 || center.target_cert_validity_seconds > 900) {
    throw Error("targetCertValiditySeconds must be between 300 and 900 seconds", ErrorKind::invalid_data);
  }
  center.manual_maintenance = reader.value_or<bool>("manualMaintenance", false);
  center.ca_fingerprint = reader.optional<std::string>("caFingerprint");
  center.ca_generation = reader.optional<std::uint64_t>("caGeneration");
  reader.ignore("restrictedAccounts");
  if (const auto it = object.find("restrictedAccounts"); it != object.end() && !it->is_null()) {
    JsonObjectReader accounts(*it);
    center.restricted_accounts.readonly = accounts.optional<std::string>("readonly");
    center.restricted_accounts.restricted = accounts.optional<std::string>("restricted");
  }
  reader.ignore("jumpAuthorities");
  if (const auto it = object.find("jumpAuthorities"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) base::throw_invalid_type(base::json_type_name(*it), "a sequence");
    for (const auto& item : *it) center.jump_authorities.push_back(read_jump_authority(item));
  }
  if (auto reason = reader.optional<std::string>("credentialUnavailable")) {
    center.credential_unavailable = credential_unavailable_from_text(*reason);
  }
  center.break_glass_waived = reader.value_or<bool>("breakGlassWaived", false);
  return center;
}

}  // namespace

std::string_view to_text(CredentialTier tier) {
  switch (tier) {
    case CredentialTier::static_tier: return "static";
    case CredentialTier::ca: return "ca";
    case CredentialTier::ca_only: return "ca-only";
    case CredentialTier::unknown: break;
  }
  return "unknown";
}

std::string_view to_text(SudoDelivery delivery) { return delivery == SudoDelivery::admin ? "admin" : "none"; }

std::string_view to_text(CredentialUnavailableReason reason) {
  switch (reason) {
    case CredentialUnavailableReason::certificate_auth_required: return "certificate_auth_required";
    case CredentialUnavailableReason::ca_key_recovery_required: return "ca_key_recovery_required";
    case CredentialUnavailableReason::low_privilege_account_required: return "low_privilege_account_required";
    case CredentialUnavailableReason::login_account_required: return "login_account_required";
    case CredentialUnavailableReason::unknown: break;
  }
  return "unknown";
}

CredentialTier credential_tier_from_text(std::string_view text) {
  if (text == "static") return CredentialTier::static_tier;
  if (text == "ca") return CredentialTier::ca;
  if (text == "ca-only") return CredentialTier::ca_only;
  return CredentialTier::unknown;
}

bool CenterManagedSettings::is_default() const { return *this == CenterManagedSettings{}; }

nlohmann::ordered_json server_config_to_json(const ServerConfig& config) {
  OrderedJson out = OrderedJson::object();
  out["name"] = config.name;
  if (!config.center.is_default()) write_center_block(out, config.center);
  out["host"] = config.host;
  out["user"] = optional_text(config.user);
  out["password"] = optional_secret(config.password);
  out["key_path"] = optional_text(config.key_path);
  out["passphrase"] = optional_secret(config.passphrase);
  out["port"] = config.port;
  out["default_dir"] = optional_text(config.default_dir);
  out["sudo_password"] = optional_secret(config.sudo_password);
  out["description"] = optional_text(config.description);
  out["platform"] = optional_text(config.platform);
  out["proxy_jump"] = optional_text(config.proxy_jump);
  out["proxy_command"] = optional_text(config.proxy_command);
  out["mode"] = config.mode;
  out["allow_patterns"] = config.allow_patterns;
  out["deny_patterns"] = config.deny_patterns;
  if (!config.policy.is_default()) {
    out["guard"] = config.policy.guard;
    out["guard_lifecycle"] = config.policy.guard_lifecycle;
    out["sandbox"] = config.policy.sandbox;
    out["sandbox_writable_roots"] = config.policy.sandbox_writable_roots;
  }
  out["audit_log"] = optional_text(config.audit_log);
  out["source"] = config.source;
  return out;
}

ServerConfig server_config_from_json(const nlohmann::json& value) {
  JsonObjectReader reader(value);
  ServerConfig config;
  config.name = reader.required<std::string>("name");
  config.center = read_center_block(reader, value);
  config.host = reader.required<std::string>("host");
  config.user = reader.optional<std::string>("user");
  config.password = reader.optional<SecretString>("password");
  config.key_path = reader.optional<std::string>("key_path");
  config.passphrase = reader.optional<SecretString>("passphrase");
  config.port = reader.required<std::uint16_t>("port");
  config.default_dir = reader.optional<std::string>("default_dir");
  config.sudo_password = reader.optional<SecretString>("sudo_password");
  config.description = reader.optional<std::string>("description");
  config.platform = reader.optional<std::string>("platform");
  config.proxy_jump = reader.optional<std::string>("proxy_jump");
  config.proxy_command = reader.optional<std::string>("proxy_command");
  config.mode = reader.required<std::string>("mode");
  config.allow_patterns = reader.required<std::vector<std::string>>("allow_patterns");
  config.deny_patterns = reader.required<std::vector<std::string>>("deny_patterns");
  config.policy.guard = reader.value_or<std::string>("guard", "confirm");
  config.policy.guard_lifecycle = reader.value_or<std::string>("guard_lifecycle", "off");
  config.policy.sandbox = reader.value_or<std::string>("sandbox", "off");
  config.policy.sandbox_writable_roots = reader.value_or<std::vector<std::string>>("sandbox_writable_roots", {});
  config.audit_log = reader.optional<std::string>("audit_log");
  config.source = reader.required<std::string>("source");
  return config;
}

}  // namespace fernquill::config
