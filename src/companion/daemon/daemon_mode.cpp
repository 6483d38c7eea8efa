#include "companion/daemon/daemon_mode.h"

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/error.h"
#include "base/log.h"
#include "companion/client/error_summary.h"
#include "companion/client/startup_error.h"
#include "companion/daemon/startup_gate.h"
#include "companion/profile/companion_location.h"
#include "companion/program/companion_program.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;

std::string error_text(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const base::Error*>(&failure)) return error->full();
  return failure.what();
}

void publish_or_warn(const std::filesystem::path& runtime_dir, const std::exception& failure) {
  try {
    startup_error_publish(runtime_dir, failure);
  } catch (const std::exception&) {
    log::warn("fernquill::companion::daemon", "companion startup diagnosis could not be published",
              {{"reason", "startup_error_publish_failed"}});
  }
}

asio::awaitable<void> run_mode(std::filesystem::path profile_path, DaemonModeOptions options) {
  std::exception_ptr gate_failure;
  base::UniqueFd gate;
  try {
    auto enter = secret_backend_gate_hold(profile_path, options.gate_limit);
    gate = co_await std::move(enter);
  } catch (const std::exception&) {
    gate_failure = std::current_exception();
  }
  const auto executable = options.executable.empty() ? current_executable() : options.executable;
  const CompanionLocation location = companion_profile_locate(profile_path, executable);

  auto published = std::make_shared<std::atomic<bool>>(false);
  std::exception_ptr failure = gate_failure;
  if (!failure) {
    DaemonStartInput start;
    start.profile_path = profile_path;
    start.paths = location;
    start.published = published;
    start.gate_hold = std::move(gate);
    start.build_services = std::move(options.build_services);
    start.env = std::move(options.env);
    start.activation_gate = [profile_path] { return activation_gate_try_shared(profile_path); };
    start.release_decider = std::move(options.release_decider);
    start.timings = options.timings;
    start.watch_signals = options.watch_signals;
    try {
      auto daemon = companion_daemon_start(std::move(start));
      co_await std::move(daemon);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
  }
  if (!failure) co_return;
  if (!published->load()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      publish_or_warn(location.directory, error);
    }
  }
  std::rethrow_exception(failure);
}

}  // namespace

void startup_error_publish(const std::filesystem::path& runtime_dir, const std::exception& failure) {
  nlohmann::ordered_json record;
  record["pid"] = static_cast<std::uint32_t>(::getpid());
  record["error"] = companion_error_summary(failure);
  path::owned_file_replace_atomically(runtime_dir / startup_error_file_name, record.dump());
}

asio::awaitable<void> companion_daemon_mode(std::filesystem::path profile_path, DaemonModeOptions options) {
  try {
    auto mode = run_mode(std::move(profile_path), std::move(options));
    co_await std::move(mode);
  } catch (const std::exception& failure) {
    log::error("fernquill::companion", "companion daemon exited with an error",
               {{"pid", static_cast<std::uint32_t>(::getpid())}, {"error", error_text(failure)}});
    throw;
  }
}

}  // namespace fernquill::companion
