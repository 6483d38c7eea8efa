#include "ssh/command_forms/connection_forms_state.h"

#include <map>
#include <mutex>

#include "base/error.h"

namespace fernquill::ssh {
namespace {

// The pool's connection type is shared by every layer; what the command
// forms learn about a connection is kept here, keyed by the connection
// (weakly, so it goes with it).
struct StateTable {
  std::mutex mutex;
  std::map<std::weak_ptr<PooledConnection>, std::shared_ptr<ConnectionFormsState>, std::owner_less<>> states;
};

StateTable& table() {
  static StateTable instance;
  return instance;
}

}  // namespace

std::shared_ptr<ConnectionFormsState> connection_forms_state(PooledConnection& connection) {
  std::weak_ptr<PooledConnection> key = connection.weak_from_this();
  if (key.expired()) throw base::Error("the pooled connection is not shared; its command state cannot be kept");
  StateTable& states = table();
  const std::lock_guard lock(states.mutex);
  std::erase_if(states.states, [](const auto& entry) { return entry.first.expired(); });
  auto& slot = states.states[key];
  if (!slot) slot = std::make_shared<ConnectionFormsState>();
  return slot;
}

std::uint64_t connection_session_identity(const PooledConnection& connection) { return connection.generation(); }

}  // namespace fernquill::ssh
