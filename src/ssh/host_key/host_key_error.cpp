#include "ssh/host_key/host_key_error.h"

#include <fmt/format.h>

namespace fernquill::ssh {

HostKeyError HostKeyError::known_hosts_file(std::string_view host, std::uint16_t port, std::string_view fingerprint,
                                            const std::filesystem::path& path, std::string_view cause) {
  return {Variant::known_hosts_file,
          fmt::format("SSH host key verification failed for {}:{} (presented fingerprint {}); independently verify "
                      "this fingerprint before manually updating {}; no key was learned: {}",
                      host, port, fingerprint, path.string(), cause)};
}

HostKeyError HostKeyError::unregistered(std::string_view server, std::string_view fingerprint) {
  return {Variant::unregistered,
          fmt::format("host key for {0} is not registered (fingerprint {1}); ask a center administrator to inspect "
                      "ssh_server_manage action=host_key op=list server={0}; only after independently verifying this "
                      "fingerprint, approve a matching recorded key with ssh_server_manage action=host_key op=approve "
                      "server={0} fingerprint={1}",
                      server, fingerprint)};
}

HostKeyError HostKeyError::pending(std::string_view server, std::string_view fingerprint) {
  return {Variant::pending,
          fmt::format("host key for {0} is not approved yet (fingerprint {1}); a center administrator can inspect it "
                      "with ssh_server_manage action=host_key op=list server={0}; only after independently verifying "
                      "this fingerprint, approve it with ssh_server_manage action=host_key op=approve server={0} "
                      "fingerprint={1}",
                      server, fingerprint)};
}

HostKeyError HostKeyError::mismatch(std::string_view server) {
  return {Variant::mismatch, fmt::format("host key for {} does not match its registration", server)};
}

HostKeyError HostKeyError::unreported(std::string_view server, std::string_view fingerprint, std::string_view cause) {
  return {Variant::unreported,
          fmt::format("host key for {} is not verified (fingerprint {}) and could not be reported to the center: {}",
                      server, fingerprint, cause)};
}

}  // namespace fernquill::ssh
