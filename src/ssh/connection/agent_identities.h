#pragma once

#include <optional>
#include <string>

namespace fernquill::ssh {

// Asks the SSH agent at `socket_path` how many identities it holds (blocking;
// run it off the I/O threads). Nothing when the socket cannot be connected
// or the agent does not answer the listing.
std::optional<std::size_t> agent_identity_count(const std::string& socket_path);

}  // namespace fernquill::ssh
