#pragma once

// Copies of catalog records. Nothing outside the catalog holds a reference
// into it: whoever needs a record gets its own copy.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/server_config.h"

namespace fernquill::ssh {

struct SshRuntime;

// An independent copy of every member; the in-memory private key is shared,
// not duplicated. Secret members of the copy are wiped when it is discarded.
config::ServerConfig catalog_server_view(const config::ServerConfig& record);

// A copy passed through the runtime's target adjuster (when it has one);
// nothing when the adjuster hides the server.
std::optional<config::ServerConfig> adjusted_record_copy(const SshRuntime& runtime,
                                                         const config::ServerConfig& record);

// The copy handed to a caller: adjusted, with `lease_expired` set from the
// device access gate as it is now. Nothing for no record or a hidden one.
// The caller looked the record up under the catalog read lock and still
// holds it.
std::optional<config::ServerConfig> record_view(const SshRuntime& runtime, const config::ServerConfig* record);

// The record views of every server the adjuster keeps, in catalog order,
// all taken under one read lock.
boost::asio::awaitable<std::vector<config::ServerConfig>> catalog_list_servers(const SshRuntime& runtime);

}  // namespace fernquill::ssh
