#pragma once

// Authentication of a handshaken session: the in-memory key, key files, the
// password and the agent, in this order, with the stop rules and messages of
// the product. Runs on the session's strand.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "config/server_config.h"
#include "ssh/session/native_session.h"

namespace fernquill::ssh {

struct AuthenticationContext {
  // The runtime's catalog lives only in memory, or the record carries the
  // authoritative-credentials mark: only the catalog's own key and password.
  bool authoritative_credentials = false;
  // The center's own runtime: never the keys or agent of its account.
  bool center_role = false;
  // USER, HOME (or USERPROFILE) and SSH_AUTH_SOCK come from here.
  base::Environment environment;
};

// The login user: the record's user, else USER (when it is valid text), else "root".
std::string login_user(const config::ServerConfig& record, const base::Environment& environment);

asio::awaitable<void> ssh_authenticate(NativeSession& session, const config::ServerConfig& record,
                                       const AuthenticationContext& context);

}  // namespace fernquill::ssh
