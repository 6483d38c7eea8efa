#pragma once

// Stand-ins for the certificate cache and the scope teardown that a catalog
// apply calls after its swap. Neither exists yet: the certificate cache
// holds no certificates and the teardown has no tunnels, sessions or
// commands to close. Each keeps the signature apply relies on, so the real
// operations replace these bodies without touching apply.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ssh/runtime/access_state.h"

namespace fernquill::ssh {

struct SshRuntime;
class CertificateCache;

// The members of a certificate plan that the validity eviction reads.
struct CertificatePlanValidity {
  std::optional<std::uint64_t> lifetime_limit_seconds;
  std::optional<std::string> server_uid;
};

using CertificatePlanPredicate = std::function<bool(const CertificatePlanValidity&)>;

// Removes every cached certificate whose plan satisfies `predicate`, fails
// the waiting requests whose plan satisfies it, then acknowledges. False
// when the request could not be sent or the acknowledgement was dropped
// (the cache has stopped).
boost::asio::awaitable<bool> cert_cache_invalidate(std::shared_ptr<CertificateCache> cache,
                                                   CertificatePlanPredicate predicate);

// Drops the cached certificates of the named servers.
boost::asio::awaitable<void> cert_cache_purge_servers(const SshRuntime& runtime, std::vector<std::string> servers);

// What a scope teardown closed.
struct TeardownReport {
  std::uint64_t commands = 0;
  std::uint64_t tunnels = 0;
  std::uint64_t sessions = 0;
  std::uint64_t connections = 0;
  std::uint64_t elapsed_ms = 0;
};

// Closes the commands, tunnels, sessions and pooled connections of the
// servers; never fails.
boost::asio::awaitable<TeardownReport> ssh_teardown_scope(const SshRuntime& runtime, std::vector<std::string> servers,
                                                          AccessState reason);

}  // namespace fernquill::ssh
