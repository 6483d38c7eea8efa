#pragma once

// Starting an SFTP session on a transport whose subsystem is running: the
// INIT/VERSION exchange, the limits request when the server offers it, and
// the effective limits.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "sftp/sftp_session.h"

namespace fernquill::sftp {

// Checks the client limits (InvalidRequest "max_packet_len is below the
// 34000 bytes every SFTP peer must accept", "every limit must be at least 1").
void sftp_check_client_limits(const SftpClientLimits& client);

// The session, started (reader and writer running). Failures are SftpError
// Session values (transport, bad VERSION, wrong limits reply, no room for
// file data).
boost::asio::awaitable<std::shared_ptr<SftpSession>> sftp_session_start(std::shared_ptr<SftpTransport> transport,
                                                                        SftpClientLimits client = {});

}  // namespace fernquill::sftp
