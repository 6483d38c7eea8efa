#pragma once

// The state every tool server holds and every tool body receives: a bundle
// of shared handles and plain values, cheap to copy. Copies share every
// handle; the code that starts a tool server (local start-up, the companion
// daemon, the center) assembles it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "ssh/exec/active_commands.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::confirmation {
class ConfirmationStore;
}
namespace fernquill::output_store {
class OutputStorage;
}

namespace fernquill::tools {

class ToolBodyTable;
class GuardDecisionSink;

// The center that owns this tool server's catalog, as the tools reach it:
// the center itself on its own MCP endpoint, or an enrolled device's link to
// its center.
class CenterAuthority {
 public:
  virtual ~CenterAuthority() = default;
  // Yes for the link of an enrolled device to its center.
  virtual bool is_remote() const = 0;
};

// A 16-byte subject identifier.
using CallerIdentity = std::array<std::uint8_t, 16>;

// What belongs to one MCP client of a tool server (its running commands,
// its sessions), keyed by the owning code's own ids. Lives as long as the
// tool server; tool bodies keep their per-client records here.
struct ClientScope {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<void>> entries;
};

// The client scopes of the live tool servers that share one state. Holds
// weak references: the scope of a dropped tool server leaves the list at the
// next insertion.
class ClientScopeRegistry {
 public:
  // Drops the entries whose scope is gone, then adds `scope`.
  void add(const std::shared_ptr<ClientScope>& scope);
  // The scopes that still exist.
  std::vector<std::shared_ptr<ClientScope>> live() const;
  // Entries held now, dead ones included (for tests).
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<ClientScope>> scopes_;
};

struct ToolServerState {
  // Set on the center's own MCP endpoint: the center's tool list and
  // instructions apply.
  bool center = false;
  // Present when the catalog belongs to a center.
  std::shared_ptr<CenterAuthority> center_authority;
  // The MCP caller on whose behalf this tool server acts (the center's
  // per-caller tool servers).
  std::optional<CallerIdentity> caller_identity;
  // Where the installed-release records and the release-activation lock
  // live; absent when the program does not run from an installation.
  std::optional<std::filesystem::path> installed_release_dir;

  // The client scopes of the live tool servers: one registry for running
  // commands, one for sessions.
  std::shared_ptr<ClientScopeRegistry> command_scopes;
  std::shared_ptr<ClientScopeRegistry> session_scopes;

  // Runtime handles the tool bodies use.
  ssh::SshRuntime runtime;
  std::shared_ptr<confirmation::ConfirmationStore> confirmations;
  std::shared_ptr<output_store::OutputStorage> outputs;
  // The running commands of this program instance, shared by all its tool
  // servers.
  std::shared_ptr<ssh::ActiveCommandRegistry> commands;
  // Where guard decisions are audited; none records nothing.
  std::shared_ptr<GuardDecisionSink> decision_audit;
  // The tool bodies by name; tools without a body answer that they are not
  // available in this build.
  std::shared_ptr<const ToolBodyTable> bodies;
};

// The registry of running commands of this program instance.
std::shared_ptr<ssh::ActiveCommandRegistry> process_command_registry();

// The state of the local tool server over `runtime`: no center, no caller,
// new scope registries, a new confirmation store, the process's output
// store and registry of running commands, and the bodies of every tool this
// build carries. The shutdown of the runtime that owns the background work
// (shared by the runtimes derived from it) stops every running command and
// waits until none is left.
ToolServerState tool_server_state_new(ssh::SshRuntime runtime,
                                      std::optional<std::filesystem::path> installed_release_dir = std::nullopt);

// The local state directory ".fernquill" under the user's home (mode 0700),
// prepared at the first call and kept for the life of the process; nothing
// when it could not be prepared (a warning is logged once). Callers that get
// nothing go on without saving.
boost::asio::awaitable<std::optional<std::filesystem::path>> tool_state_init();

// The text of member `name` of a tool's argument object. Throws
// "missing string argument: {name}" when the object is absent or not an
// object, the member is absent, or its value is not a string.
const std::string& tool_arg_required_str(const nlohmann::json* arguments, std::string_view name);
const std::string& tool_arg_required_str(const nlohmann::json& arguments, std::string_view name);

}  // namespace fernquill::tools
