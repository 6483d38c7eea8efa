#include "ssh/connection/client_settings.h"

#include <cstdint>

#include "base/error.h"

namespace fernquill::ssh {
namespace {

// Preference order of the product. Post-quantum hybrid key exchange, the
// 1536/6144-bit groups and the ext-info/strict-kex markers are not offered
// by this SSH library in this form (it adds the markers itself).
constexpr const char* kKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";
constexpr std::uint64_t kRekeyBytes = 1073741824;
constexpr std::uint32_t kRekeySeconds = 3600;

void set(ssh_session session, ssh_options_e option, const void* value) {
  if (ssh_options_set(session, option, value) != SSH_OK) {
    throw base::Error(std::string("configuring the SSH client: ") + ssh_get_error(session));
  }
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out;
}

}  // namespace

void apply_client_settings(ssh_session session, const ClientSettings& settings) {
  set(session, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange);
  set(session, SSH_OPTIONS_CIPHERS_C_S, kCiphers);
  set(session, SSH_OPTIONS_CIPHERS_S_C, kCiphers);
  set(session, SSH_OPTIONS_HMAC_C_S, kMacs);
  set(session, SSH_OPTIONS_HMAC_S_C, kMacs);
  set(session, SSH_OPTIONS_COMPRESSION_C_S, kCompression);
  set(session, SSH_OPTIONS_COMPRESSION_S_C, kCompression);
  set(session, SSH_OPTIONS_REKEY_DATA, &kRekeyBytes);
  set(session, SSH_OPTIONS_REKEY_TIME, &kRekeySeconds);
  if (!settings.host_key_algorithms.empty()) {
    const std::string list = join(settings.host_key_algorithms);
    set(session, SSH_OPTIONS_HOSTKEYS, list.c_str());
  }
}

}  // namespace fernquill::ssh
