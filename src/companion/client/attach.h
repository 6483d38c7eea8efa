#pragma once

// Reaching the running companion daemon of a profile: owner check, endpoint
// document, loopback connection, one handshake line and, for an attachment,
// the daemon's "OK". Never starts a daemon.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "companion/ipc/companion_paths.h"
#include "companion/ipc/endpoint.h"
#include "companion/ipc/handshake.h"
#include "mcp/byte_stream.h"

namespace fernquill::companion {

// A refusal that callers tell apart. Kinds no_owner, endpoint_changed and
// not_accepting mean that no usable daemon is there right now; the other
// three that the companion's files cannot be trusted or accessed. The
// message is the kind's sentence; a cause stays in the chain.
class CompanionAttachFailure : public base::Error {
 public:
  enum class Kind { no_owner, endpoint_changed, not_accepting, permission_denied, endpoint_invalid,
                    owner_lock_unverified };

  explicit CompanionAttachFailure(Kind kind);
  CompanionAttachFailure(Kind kind, base::Error cause);

  Kind attach_kind() const noexcept { return kind_; }
  // Whether the failure means "no usable daemon right now" (worth retrying).
  bool retryable() const noexcept;

 private:
  Kind kind_;
};

// Nothing when a daemon owns "daemon.lock"; otherwise the failure (no_owner,
// permission_denied or owner_lock_unverified).
void companion_owner_require(const std::filesystem::path& daemon_lock);

// The endpoint document, or the failure (no_owner when it is missing,
// permission_denied, endpoint_invalid).
Endpoint companion_endpoint_load(const std::filesystem::path& endpoint_path);

// Same port, pid, instance id, devices directory (as paths) and token (in
// constant time); the schema is not compared.
bool same_endpoint(const Endpoint& a, const Endpoint& b) noexcept;

// Attaches under a 2-second deadline ("local companion handshake timed
// out"). A document replaced while connecting makes a new round, unless an
// expected endpoint was given (endpoint_changed). For a control operation
// the stream is returned once the handshake line is written; for "attach"
// only after the daemon's exact "OK" line ("local companion refused
// attachment" otherwise). The stream is a loopback TCP connection with
// TCP_NODELAY set.
boost::asio::awaitable<std::shared_ptr<mcp::ByteStream>> companion_attach(CompanionPaths location,
                                                                          std::optional<Endpoint> expected,
                                                                          HandshakeOperation operation);

}  // namespace fernquill::companion
