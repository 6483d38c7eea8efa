#include "companion/daemon/daemon_start.h"

#include <chrono>
#include <variant>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <unistd.h>

#include "async/timeout.h"
#include "base/error.h"
#include "base/log.h"
#include "companion/ipc/ownership_lock.h"
#include "companion/program/release_stamp.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "fernquill::companion::daemon";

// Ownership of the profile, or nothing when another daemon has it.
asio::awaitable<std::optional<base::UniqueFd>> acquire_ownership(std::filesystem::path lock) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    OwnershipLock attempt = companion_ownership_lock(lock);
    if (auto* held = std::get_if<base::UniqueFd>(&attempt)) co_return std::move(*held);
    if (open_companion_owner_lock(lock) == OwnerProbe::owned) co_return std::nullopt;
    // Only probers held the lock at that instant.
    if (Clock::now() >= deadline) throw base::Error("timed out waiting for companion owner lock readers");
    auto pause = async::sleep_for(std::chrono::milliseconds(5));
    co_await std::move(pause);
  }
}

void withdraw_stale_endpoint(const std::filesystem::path& endpoint) {
  std::error_code ec;
  std::filesystem::remove(endpoint, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw base::Error::wrap("withdrawing stale companion endpoint", base::Error::from_error_code(ec));
  }
}

std::optional<std::filesystem::path> active_release_pointer(const std::filesystem::path& canonical_profile) {
  if (canonical_profile == canonical_profile.root_path()) return std::nullopt;
  return canonical_profile.parent_path() / "updates" / "active.json";
}

}  // namespace

asio::awaitable<std::optional<std::string>> companion_daemon_start(DaemonStartInput input) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto acquire = acquire_ownership(input.paths.daemon_lock);
  std::optional<base::UniqueFd> ownership = co_await std::move(acquire);
  if (!ownership) {
    log::info(kTarget, "companion launch yielded to existing owner", {{"pid", pid}, {"reason", "another_owner"}});
    co_return std::nullopt;
  }

  withdraw_stale_endpoint(input.paths.endpoint);
  if (const auto launcher = input.env.get("FERNQUILL_LAUNCHER_PID")) {
    log::info(kTarget, "companion ownership acquired; starting catalog bootstrap",
              {{"pid", pid}, {"launcher_pid", *launcher}});
  } else {
    log::info(kTarget, "companion ownership acquired; starting catalog bootstrap", {{"pid", pid}});
  }

  Profile profile = companion_profile_load(input.profile_path);
  const auto devices_dir = profile_devices_dir(input.profile_path);
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(input.profile_path, ec);
  if (ec) throw base::Error::from_error_code(ec);
  std::shared_ptr<DaemonServices> services =
      input.build_services(ServicesRequest{std::move(profile), canonical, devices_dir, input.env});
  input.gate_hold.reset();  // a secret-backend conversion may begin from here on

  auto background = services->start_background();
  co_await std::move(background);

  auto executor = co_await asio::this_coro::executor;
  DaemonRunInput run{tcp::acceptor(executor)};
  run.paths = input.paths;
  run.services = services;
  run.active_release = active_release_pointer(canonical);
  if (run.active_release) run.active_release_stamp = release_stamp_of(*run.active_release);
  run.published = input.published;
  run.activation_gate = std::move(input.activation_gate);
  run.release_decider = std::move(input.release_decider);
  run.timings = input.timings;
  run.watch_signals = input.watch_signals;

  std::exception_ptr failure;
  std::string reason;
  try {
    run.listener.open(tcp::v4());
    run.listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    run.listener.listen();
  } catch (const boost::system::system_error& error) {
    failure = std::make_exception_ptr(base::Error::from_error_code(error.code()));
  }
  if (!failure) {
    try {
      auto loop = companion_daemon_run(std::move(run));
      reason = co_await std::move(loop);
    } catch (...) {
      failure = std::current_exception();
    }
  }

  auto maintenance = services->stop_maintenance();
  co_await std::move(maintenance);
  auto shutdown = services->shutdown();
  co_await std::move(shutdown);
  services.reset();
  ownership.reset();  // releases "daemon.lock"
  if (failure) std::rethrow_exception(failure);
  co_return reason;
}

}  // namespace fernquill::companion
