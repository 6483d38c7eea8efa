#include "companion/client/launch.h"

#include <chrono>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

#include "async/errors.h"
#include "async/timeout.h"
#include "base/log.h"
#include "companion/client/attach.h"
#include "companion/client/startup_error.h"
#include "companion/ipc/ownership_lock.h"
#include "companion/profile/companion_location.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto launch_deadline = std::chrono::seconds(25);
constexpr auto retry_pause = std::chrono::milliseconds(50);
constexpr std::int64_t log_limit = 1024 * 1024;
constexpr int max_children_per_program = 2;

constexpr const char* removed_variables[] = {
    "FERNQUILL_UPDATE_ACTIVATION_LOCKED", "FERNQUILL_PIN_EXECUTABLE",   "FERNQUILL_TRANSPORT",
    "FERNQUILL_CATALOG_EXPORT",           "FERNQUILL_EXECUTION_ROUTES",
};

CompanionChildCommand daemon_command(const CompanionProgram& program, const std::filesystem::path& profile_path,
                                     const base::Environment& environment) {
  CompanionChildCommand command;
  command.program = program.executable;
  command.arguments = {"--companion-daemon", "--client-config", std::filesystem::canonical(profile_path).string()};
  base::Environment child = environment;
  for (const char* name : removed_variables) child.unset(name);
  child.set("FERNQUILL_LAUNCHER_PID", std::to_string(::getpid()));
  for (const auto& [name, value] : child.vars()) command.environment.push_back(name + "=" + value);
  return command;
}

Clock::duration remaining(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

// Empties a daemon log grown past 1 MiB before a new daemon writes to it.
void trim_daemon_log(const std::filesystem::path& log) {
  struct stat status {};
  if (::stat(log.c_str(), &status) != 0) return;
  if (status.st_size > log_limit) path::owned_file_replace_atomically(log, "");
}

}  // namespace

asio::awaitable<std::shared_ptr<mcp::ByteStream>> companion_launch(std::filesystem::path profile_path,
                                                                   CompanionProgram program,
                                                                   std::optional<std::filesystem::path> release_pointer,
                                                                   OwnedCompanionLaunches& launches,
                                                                   CompanionLaunchContext context) {
  auto location = companion_profile_locate(profile_path, program.executable);
  const auto deadline = Clock::now() + launch_deadline;
  std::optional<base::UniqueFd> launch_lock;
  int launch_count = 0;
  bool record_cleared = false;
  pid_t last_child = -1;
  for (;;) {
    std::exception_ptr failure;
    std::optional<std::shared_ptr<mcp::ByteStream>> stream;
    try {
      auto attempt = async::within(companion_attach(location, std::nullopt, HandshakeOperation::attach),
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(remaining(deadline)));
      stream = co_await std::move(attempt);
    } catch (...) {
      failure = std::current_exception();
    }
    if (stream) co_return std::move(*stream);
    if (failure) {
      if (async::is_cancelled(failure)) std::rethrow_exception(failure);
      try {
        std::rethrow_exception(failure);
      } catch (const CompanionAttachFailure& refused) {
        if (!refused.retryable()) throw;
      } catch (const std::exception&) {
        // No usable daemon yet: keep trying.
      }
    }
    if (Clock::now() >= deadline) {
      throw base::Error("local companion startup timed out; inspect " + location.daemon_log.string());
    }

    bool wait = false;
    if (!launch_lock) {
      auto lock = companion_ownership_lock(location.launch_lock);
      if (auto* held = std::get_if<base::UniqueFd>(&lock)) {
        launch_lock = std::move(*held);
      } else {
        wait = true;
      }
    }
    if (!wait && open_companion_owner_lock(location.daemon_lock) == OwnerProbe::owned) wait = true;
    if (!wait) {
      for (auto& launch : launches.launches()) {
        if (launch.check()) {
          wait = true;
          break;
        }
      }
    }
    if (!wait) {
      if (launch_count >= max_children_per_program) {
        throw startup_error_read(location.directory, record_cleared, last_child);
      }
      try {
        startup_error_clear(location.directory);
        record_cleared = true;
      } catch (const std::exception&) {
        record_cleared = false;
      }
      trim_daemon_log(location.daemon_log);

      // The program chosen for this launch may be stale when a release was
      // activated meanwhile.
      if (!(program.current_executable && !release_pointer)) {
        const auto stamp = release_pointer ? release_stamp_of(*release_pointer) : std::nullopt;
        if (stamp != program.stamp) {
          auto resolve =
              async::within(companion_program_resolve(profile_path, release_pointer, context.lookup),
                            std::chrono::duration_cast<std::chrono::nanoseconds>(remaining(deadline)));
          auto resolved = co_await std::move(resolve);
          if (!resolved) throw base::Error("local companion startup timed out before launch");
          launch_lock.reset();
          program = CompanionProgram{resolved->first.executable, resolved->first.running_program, resolved->second};
          location = companion_profile_locate(profile_path, program.executable);
          launch_count = 0;
          record_cleared = false;
          continue;
        }
      }

      log::info("fernquill::companion::client", "starting shared companion owner",
                {{"launcher_pid", ::getpid()}, {"attempt", launch_count + 1}, {"scope", location.directory.string()}});
      const auto command = daemon_command(program, profile_path, context.environment);
      auto launch = OwnedCompanionLaunch::spawn(command);
      last_child = launch.pid();
      launches.add(std::move(launch));
      ++launch_count;
    }
    auto pause = async::sleep_for(retry_pause);
    co_await std::move(pause);
  }
}

asio::awaitable<std::shared_ptr<mcp::ByteStream>> companion_connect(std::filesystem::path profile_path,
                                                                    CompanionProgram program,
                                                                    std::optional<std::filesystem::path> release_pointer,
                                                                    CompanionLaunchContext context) {
  if (context.environment.contains("FERNQUILL_VERIFY_EXISTING_COMPANION")) {
    const auto location = companion_profile_locate(profile_path, program.executable);
    std::exception_ptr failure;
    std::shared_ptr<mcp::ByteStream> stream;
    try {
      auto attach = companion_attach(location, std::nullopt, HandshakeOperation::attach);
      stream = co_await std::move(attach);
    } catch (...) {
      failure = std::current_exception();
    }
    if (stream) co_return stream;
    if (async::is_cancelled(failure)) std::rethrow_exception(failure);
    try {
      std::rethrow_exception(failure);
    } catch (base::Error& error) {
      throw base::Error::wrap("the prepared companion is no longer running", std::move(error));
    }
  }
  OwnedCompanionLaunches launches(true);
  auto launch = companion_launch(std::move(profile_path), std::move(program), std::move(release_pointer), launches,
                                 std::move(context));
  auto stream = co_await std::move(launch);
  launches.release();
  co_return stream;
}

}  // namespace fernquill::companion
