#pragma once

// Opens one authenticated SSH connection: transport, handshake, host-key
// decision and authentication under one overall deadline, reporting the phase
// that was running when it passed.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"
#include "ssh/connection/authenticate.h"
#include "ssh/connection/transport_connect.h"

namespace fernquill::ssh {

// A handshaken, not yet authenticated session and what carries its
// transport (the lease on a jump host's connection), if anything.
struct OpenedTransport {
  std::shared_ptr<NativeSession> session;
  std::shared_ptr<void> carrier;
};

// Builds the transport of one hop, writing the phase as it goes.
using TransportOpener = std::function<asio::awaitable<OpenedTransport>(ConnectPhase& phase)>;

// The direct TCP transport to the record's host and port.
TransportOpener direct_transport(const config::ServerConfig& record, const TransportContext& transport);

asio::awaitable<OpenedTransport> ssh_open_authenticated(const config::ServerConfig& record,
                                                        const TransportOpener& open_transport,
                                                        const TransportContext& transport,
                                                        const AuthenticationContext& authentication);

}  // namespace fernquill::ssh
