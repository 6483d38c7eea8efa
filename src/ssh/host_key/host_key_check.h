#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ssh/host_key/host_key_policy.h"
#include "ssh/host_key/host_public_key.h"

namespace fernquill::ssh {

enum class HostKeyDecision { accept, refuse };

// The one decision on the host key a server presented, taken after the key
// exchange and before any authentication packet (libssh: the key from
// ssh_get_server_publickey after ssh_connect). In this order:
//   1. a host certificate is refused;
//   2. a pinned key alone decides (equal: accept, else refuse; an unreadable
//      pinned text is an error);
//   3. a store source accepts a listed key, else asks the store's judge and
//      records a verified key; otherwise a HostKeyError;
//   4. a known_hosts source accepts a key that every line of its algorithm
//      for the host holds, learns the key of a host without any line, and
//      refuses everything else with a HostKeyError.
// Refuse and every error both end the connection; errors carry their text to
// the opener unchanged. Suspends only while awaiting the judge; the
// known_hosts work is short blocking file I/O under the host-key lock.
boost::asio::awaitable<HostKeyDecision> check_server_host_key(HostKeyPolicy policy, HostPublicKey presented);

// Step 4 alone, synchronous: takes the process-wide host-key lock, then the
// source's file lock.
HostKeyDecision check_known_hosts_host_key(const KnownHostsSource& source, std::string_view host, std::uint16_t port,
                                           const HostPublicKey& presented);

}  // namespace fernquill::ssh
