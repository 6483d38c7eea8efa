#pragma once

// What the command forms learn about one pooled connection: whether
// `timeout` works there and whether its login shell keeps single quotes.
// The state lives exactly as long as the pooled connection.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "async/mutex.h"
#include "ssh/pool/connection_pool.h"

namespace fernquill::ssh {

enum class TimeoutSupport : std::uint8_t { unknown = 0, works = 1, missing = 2 };

struct ShellQuotingAnswer {
  std::uint64_t session_identity = 0;  // the pooled connection's session it was learned on
  bool quotes_preserved = false;
};

struct ConnectionFormsState {
  // Read without locking; written under timeout_probe_lock; never reset.
  std::atomic<TimeoutSupport> timeout_support{TimeoutSupport::unknown};
  async::AsyncMutex timeout_probe_lock;

  async::AsyncMutex shell_probe_lock;
  std::optional<ShellQuotingAnswer> shell_answer;  // guarded by shell_probe_lock
};

// The state of `connection` (created empty on first use). The connection
// must be owned by a shared pointer, as the pool's are.
std::shared_ptr<ConnectionFormsState> connection_forms_state(PooledConnection& connection);

// The identity of the SSH session the connection holds now; it changes
// whenever the pool replaces the session.
std::uint64_t connection_session_identity(const PooledConnection& connection);

}  // namespace fernquill::ssh
