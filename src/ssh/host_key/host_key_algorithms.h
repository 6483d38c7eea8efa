#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/host_key/host_key_policy.h"

namespace fernquill::ssh {

// The host-key algorithms this client offers, in their base order:
// ssh-ed25519, ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, ecdsa-sha2-nistp521,
// rsa-sha2-512, rsa-sha2-256, ssh-rsa.
std::span<const std::string_view> host_key_algorithm_table() noexcept;

// The table with the algorithms of the expected keys moved to the front, both
// parts keeping table order. An expected "ssh-rsa" key counts for all three
// RSA rows; other rows need the exact name (for ECDSA, the same curve).
std::vector<std::string> host_key_algorithm_order(std::span<const std::string> expected_algorithms);

// The host-key algorithm list for one connection attempt: the pinned key's
// algorithm (an unreadable pinned key fails with the parser's error), else
// the algorithms of the keys the store lists under the name, else those of
// the non-revoked known_hosts entries for host and port (read under the
// host-key lock; a read failure is "reading SSH host keys for {host}:{port}
// from {path}; independently verify the server fingerprint before manually
// updating this known_hosts file" over the cause). Nothing expected gives the
// table itself.
std::vector<std::string> host_key_algorithm_preference(const HostKeyPolicy& policy);

// The list as libssh's SSH_OPTIONS_HOSTKEYS takes it: names joined with ",".
std::string host_key_algorithm_option(const std::vector<std::string>& algorithms);

}  // namespace fernquill::ssh
