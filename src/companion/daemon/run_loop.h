#pragma once

// The companion daemon's run loop: publishes the endpoint document, serves
// local connections, recovers the embedded nodes and applies the idle rule
// every tick, watches the active release pointer, and stops for one of four
// reasons with an orderly shutdown.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/cancellation.h"
#include "base/unique_fd.h"
#include "companion/daemon/daemon_services.h"
#include "companion/ipc/companion_paths.h"
#include "companion/program/release_stamp.h"

namespace fernquill::companion {

// The stop reasons, as logged in the field `reason`.
inline constexpr std::string_view kStopReleaseActivated = "release_activated";
inline constexpr std::string_view kStopControl = "control_stop";
inline constexpr std::string_view kStopSignal = "os_signal";
inline constexpr std::string_view kStopIdle = "idle_without_clients";

struct DaemonTimings {
  std::chrono::steady_clock::duration tick = std::chrono::seconds(5);
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(300);
  std::chrono::steady_clock::duration release_check = std::chrono::seconds(1);
  std::chrono::steady_clock::duration accept_pause = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration connection_grace = std::chrono::seconds(10);
  std::chrono::steady_clock::duration handshake_deadline = std::chrono::seconds(3);
};

// The outcome of one look at a changed active release pointer.
enum class ReleaseVerdict {
  unchanged,        // no record, or the record names the running program
  undecided,        // a release activation holds the gate; decide again later
  another_program,  // another release's program is active: stop
};

// Decides a change of "active.json"; runs off the I/O threads and may throw
// (the daemon then keeps running). Without one, a change is remembered and
// never stops the daemon.
using ReleaseDecider = std::function<ReleaseVerdict()>;

// A shared, non-waiting hold of the profile's release-activation gate:
// a descriptor that holds it, an invalid descriptor for "no hold", or an
// exception.
using ActivationGate = std::function<base::UniqueFd()>;

struct DaemonRunInput {
  explicit DaemonRunInput(boost::asio::ip::tcp::acceptor bound) : listener(std::move(bound)) {}

  boost::asio::ip::tcp::acceptor listener;
  CompanionPaths paths;
  std::shared_ptr<DaemonServices> services;

  // The control context.
  std::optional<std::filesystem::path> active_release;  // "active.json" of the profile
  std::optional<ReleaseStamp> active_release_stamp;      // as the start saw it
  async::CancellationSource release_watch_stop;          // fired by the update loop
  std::shared_ptr<std::atomic<bool>> update_busy = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> handover_flag = std::make_shared<std::atomic<bool>>(false);

  // Set once "endpoint.json" is written.
  std::shared_ptr<std::atomic<bool>> published = std::make_shared<std::atomic<bool>>(false);

  ActivationGate activation_gate;  // none: every tick has the hold
  ReleaseDecider release_decider;
  DaemonTimings timings;
  bool watch_signals = true;  // SIGTERM and SIGINT stop the daemon
};

// Runs until a stop reason and returns it after the orderly shutdown.
// Throws when publication fails or a tick fails (the endpoint is withdrawn
// and the connections are aborted first).
boost::asio::awaitable<std::string> companion_daemon_run(DaemonRunInput input);

// Removes the endpoint document; a missing one is fine, another failure is
// logged ("companion endpoint could not be withdrawn") and ignored.
void endpoint_withdraw(const std::filesystem::path& endpoint);

}  // namespace fernquill::companion
