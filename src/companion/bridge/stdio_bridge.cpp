#include "companion/bridge/stdio_bridge.h"

#include <csignal>
#include <exception>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/environment.h"
#include "base/log.h"
#include "companion/bridge/relay.h"
#include "companion/client/launch.h"
#include "companion/program/companion_program.h"
#include "mcp/line_transport.h"

namespace fernquill::companion {

namespace {

namespace asio = boost::asio;

constexpr auto gate_limit = std::chrono::seconds(30);

// The companion side of a real profile: the companion client, the
// profile's release pointer and its activation lock.
class StdioCompanionAccess final : public BridgeCompanionAccess {
 public:
  StdioCompanionAccess(std::filesystem::path profile, base::Environment environment)
      : profile_(std::move(profile)), environment_(std::move(environment)) {
    try {
      pointer_ = profile_updates_dir(profile_) / "active.json";
    } catch (const std::exception&) {
      // Without an updates directory the pointer counts as unreadable.
    }
  }

  std::optional<ReleaseStamp> release_stamp() override {
    return pointer_ ? release_stamp_of(*pointer_) : std::nullopt;
  }

  asio::awaitable<CompanionProgram> resolve_program() override {
    auto resolve = companion_program_resolve(profile_, pointer_, lookup());
    auto resolved = co_await std::move(resolve);
    co_return CompanionProgram{resolved.first.executable, resolved.first.running_program, resolved.second};
  }

  asio::awaitable<std::shared_ptr<mcp::ByteStream>> connect(CompanionProgram program) override {
    auto connect = companion_connect(profile_, std::move(program), pointer_,
                                     CompanionLaunchContext{environment_, lookup()});
    auto stream = co_await std::move(connect);
    co_return stream;
  }

  asio::awaitable<GateResult> enter_gate(std::string operation) override {
    auto enter = activation_gate_enter(std::move(operation), profile_, gate_limit);
    auto result = co_await std::move(enter);
    co_return result;
  }

  std::optional<ActivationHold> try_activation_hold() override { return activation_gate_try_shared(profile_); }

 private:
  CompanionProgramLookup lookup() const {
    return [environment = environment_](const std::filesystem::path& profile) {
      // Installed releases are not read by this build: an installed profile
      // is served by the running program.
      const InstalledReleaseReader installed = [](const std::filesystem::path&) {
        return CompanionProgramRecord{current_executable(), true};
      };
      return companion_program_lookup(profile, environment, installed);
    };
  }

  std::filesystem::path profile_;
  base::Environment environment_;
  std::optional<std::filesystem::path> pointer_;
};

}  // namespace

void run_stdio_bridge(const std::filesystem::path& profile_path) {
  asio::io_context io;
  auto stdio = mcp::stdio_protocol_stream(io.get_executor());
  auto access = std::make_shared<StdioCompanionAccess>(profile_path, base::Environment::process());
  asio::signal_set signals(io, SIGTERM, SIGINT);
  // A signal stops the loop outright; the relay's state (backend, holds)
  // is released when the context is destroyed with it.
  signals.async_wait([&io](const boost::system::error_code& error, int) {
    if (error) return;
    log::info("fernquill::companion::bridge", "companion bridge detached",
              {{"client_pid", ::getpid()}, {"reason", "client_signal"}});
    io.stop();
  });
  std::exception_ptr failure;
  asio::co_spawn(io, companion_bridge_relay(stdio, stdio, access, BridgeRelayOptions{}),
                 [&](std::exception_ptr error, BridgeEnd) {
                   failure = error;
                   io.stop();
                 });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace fernquill::companion
