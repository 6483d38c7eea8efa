#pragma once

// Opens one authenticated SSH connection: transport, handshake, host-key
// decision and authentication under one overall deadline, reporting the phase
// that was running when it passed.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"
#include "ssh/connection/authenticate.h"
#include "ssh/connection/transport_connect.h"

namespace fernquill::ssh {

asio::awaitable<std::shared_ptr<NativeSession>> ssh_open_authenticated(const config::ServerConfig& record,
                                                                       const TransportContext& transport,
                                                                       const AuthenticationContext& authentication);

}  // namespace fernquill::ssh
