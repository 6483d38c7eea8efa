#pragma once

// Carries one SSH hop from nothing to a handshaken, not yet authenticated
// session over a direct TCP connection: name resolution, at most two TCP
// attempts, the SSH handshake and the host-key decision, each with its limit,
// writing the phase cell as it goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "ssh/connection/client_settings.h"
#include "ssh/connection/connect_limits.h"
#include "ssh/connection/connect_phase.h"
#include "ssh/host_key/host_key_policy.h"
#include "ssh/session/native_session.h"

namespace fernquill::ssh {

// What one hop needs to reach its server; `name` (catalog name or route
// address) is what every message shows, never the host.
struct TransportTarget {
  std::string name;
  std::string host;
  std::uint16_t port = 22;
};

// Judges the server's host key after the key exchange and before any
// authentication packet. A HostKeyError reaches the user unchanged; any other
// failure is reported as a failed handshake.
using HostKeyCheck = std::function<asio::awaitable<void>(NativeSession&)>;

// The product's host-key step: the presented key judged by the policy.
HostKeyCheck host_key_check_for(HostKeyPolicy policy);

// Resolves a host name to addresses, in the resolver's order.
using HostResolver =
    std::function<asio::awaitable<std::vector<asio::ip::tcp::endpoint>>(const std::string& host, std::uint16_t port)>;

struct TransportContext {
  ClientSettings settings;
  HostKeyCheck check_host_key;
  HostResolver resolve;
  ConnectLimits limits;
};

asio::awaitable<std::shared_ptr<NativeSession>> connect_direct(const TransportTarget& target,
                                                               const TransportContext& context, ConnectPhase& phase);

// Runs the handshake over an already connected socket (any transport that
// ends in a descriptor), with the handshake limit and the host-key decision.
asio::awaitable<std::shared_ptr<NativeSession>> handshake_over(int fd, const TransportTarget& target,
                                                               const TransportContext& context, ConnectPhase& phase);

}  // namespace fernquill::ssh
