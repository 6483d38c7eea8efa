#include "tools/tool_server_state.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "async/errors.h"
#include "async/mutex.h"
#include "base/log.h"
#include "confirmation/confirmation_store.h"
#include "output_store/blocking.h"
#include "output_store/output_storage.h"
#include "path/home.h"
#include "path/private_dir.h"
#include "ssh/runtime/runtime_shutdown.h"
#include "tools/tool_body_table.h"

namespace fernquill::tools {

void ClientScopeRegistry::add(const std::shared_ptr<ClientScope>& scope) {
  std::lock_guard lock(mutex_);
  std::erase_if(scopes_, [](const std::weak_ptr<ClientScope>& entry) { return entry.expired(); });
  scopes_.push_back(scope);
}

std::vector<std::shared_ptr<ClientScope>> ClientScopeRegistry::live() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ClientScope>> out;
  out.reserve(scopes_.size());
  for (const auto& entry : scopes_) {
    if (auto scope = entry.lock()) out.push_back(std::move(scope));
  }
  return out;
}

std::size_t ClientScopeRegistry::size() const {
  std::lock_guard lock(mutex_);
  return scopes_.size();
}

namespace {

// The shutdown's stop of running commands: every entry is stopped, then the
// stop waits until all have left.
boost::asio::awaitable<void> stop_registry_commands(std::weak_ptr<ssh::ActiveCommandRegistry> weak) {
  std::shared_ptr<ssh::ActiveCommandRegistry> registry = weak.lock();
  if (!registry) co_return;
  registry->stop_for_shutdown(std::nullopt, ssh::StopCause::shutdown);
  auto waiting = ssh::stop_active_commands(std::move(registry), std::nullopt);
  co_await std::move(waiting);
}

}  // namespace

std::shared_ptr<ssh::ActiveCommandRegistry> process_command_registry() {
  static const std::shared_ptr<ssh::ActiveCommandRegistry> registry = ssh::ActiveCommandRegistry::create();
  return registry;
}

ToolServerState tool_server_state_new(ssh::SshRuntime runtime,
                                      std::optional<std::filesystem::path> installed_release_dir) {
  ToolServerState state;
  state.installed_release_dir = std::move(installed_release_dir);
  state.command_scopes = std::make_shared<ClientScopeRegistry>();
  state.session_scopes = std::make_shared<ClientScopeRegistry>();
  state.runtime = std::move(runtime);
  state.confirmations = std::make_shared<confirmation::ConfirmationStore>();
  state.outputs = output_store::OutputStorage::process();
  state.bodies = tool_body_table_default();
  state.commands = process_command_registry();
  // Derived runtimes share the stop hooks with the runtime that owns the
  // background work, and only that runtime's shutdown runs them.
  if (state.runtime.stop_hooks) {
    std::weak_ptr<ssh::ActiveCommandRegistry> weak = state.commands;
    state.runtime.stop_hooks->set_stop_active_commands([weak]() -> boost::asio::awaitable<void> {
      return stop_registry_commands(weak);
    });
  }
  return state;
}

namespace {

constexpr std::string_view kLogTarget = "fernquill::tools::state";

// The process-wide answer of the local state directory. `decided` turns true
// once; the mutex makes concurrent first callers wait for one preparation,
// and a preparation abandoned by cancellation leaves it undecided.
struct StateDirCell {
  async::AsyncMutex mutex;
  std::atomic<bool> decided{false};
  std::optional<std::filesystem::path> path;
};

StateDirCell& state_dir_cell() {
  static StateDirCell* cell = new StateDirCell();
  return *cell;
}

struct PrepareStateDir {
  std::filesystem::path path;
  // Empty on success, otherwise the failure's message and causes.
  std::string operator()() const {
    try {
      path::create_private_dir(path);
      return {};
    } catch (const base::Error& error) {
      return error.full().empty() ? std::string("unknown error") : error.full();
    } catch (const std::exception& error) {
      return std::string(error.what()).empty() ? std::string("unknown error") : std::string(error.what());
    }
  }
};

}  // namespace

boost::asio::awaitable<std::optional<std::filesystem::path>> tool_state_init() {
  StateDirCell& cell = state_dir_cell();
  if (cell.decided.load(std::memory_order_acquire)) co_return cell.path;
  auto guard = co_await cell.mutex.lock();
  if (cell.decided.load(std::memory_order_acquire)) co_return cell.path;

  PrepareStateDir prepare{path::user_home_dir(".fernquill")};
  std::optional<std::filesystem::path> kept;
  std::string failure;
  std::exception_ptr task_failure;
  try {
    auto op = output_store::run_blocking(prepare);
    failure = co_await std::move(op);
  } catch (...) {
    task_failure = std::current_exception();
  }
  if (task_failure) {
    // A cancelled caller leaves the directory undecided for the next one.
    if (async::is_cancelled(task_failure)) std::rethrow_exception(task_failure);
    try {
      std::rethrow_exception(task_failure);
    } catch (const std::exception& error) {
      log::warn(kLogTarget,
                "local state directory was not prepared; command history and server groups are not saved",
                {{"error", error.what()}});
    }
  } else if (!failure.empty()) {
    log::warn(kLogTarget, "local state directory is unavailable; command history and server groups are not saved",
              {{"error", failure}});
  } else {
    kept = prepare.path;
  }
  cell.path = kept;
  cell.decided.store(true, std::memory_order_release);
  co_return kept;
}

const std::string& tool_arg_required_str(const nlohmann::json* arguments, std::string_view name) {
  if (arguments != nullptr && arguments->is_object()) {
    const auto it = arguments->find(name);
    if (it != arguments->end() && it->is_string()) return it->get_ref<const std::string&>();
  }
  throw base::Error("missing string argument: " + std::string(name), base::ErrorKind::invalid_input);
}

const std::string& tool_arg_required_str(const nlohmann::json& arguments, std::string_view name) {
  return tool_arg_required_str(&arguments, name);
}

}  // namespace fernquill::tools
