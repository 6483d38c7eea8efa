#include "companion/client/control_request.h"

#include <chrono>
#include <optional>

#include "async/timeout.h"
#include "base/error.h"
#include "companion/client/attach.h"
#include "companion/ipc/endpoint.h"
#include "companion/ipc/line_reader.h"
#include "companion/ipc/ownership_lock.h"
#include "companion/profile/companion_location.h"
#include "companion/program/companion_program.h"

namespace fernquill::companion {
namespace {

using Json = nlohmann::json;

constexpr auto kReplyLimit = std::chrono::seconds(5);
constexpr auto kReleaseLimit = std::chrono::seconds(15);
constexpr auto kReleasePoll = std::chrono::milliseconds(25);

boost::asio::awaitable<std::string> read_reply(std::shared_ptr<mcp::ByteStream> stream) {
  auto reading = companion_handshake_read_line(*stream, kControlReplyBudget);
  std::string line = co_await std::move(reading);
  co_return line;
}

// Whether the daemon that answered `daemon_pid` no longer owns the profile's
// companion: nobody holds the lock, or a daemon of another pid publishes its
// endpoint.
bool released(const CompanionPaths& location, std::optional<std::uint64_t> daemon_pid) {
  if (open_companion_owner_lock(location.daemon_lock) == OwnerProbe::not_owned) return true;
  try {
    const Endpoint endpoint = companion_endpoint_read(location.endpoint);
    return !daemon_pid || endpoint.pid != *daemon_pid;
  } catch (const base::Error&) {
    return false;  // being replaced, or gone with its daemon
  }
}

}  // namespace

boost::asio::awaitable<Json> companion_control_request(std::filesystem::path profile_path,
                                                       HandshakeOperation operation) {
  auto requesting = companion_control_request_for(std::move(profile_path), current_executable(), operation);
  co_return co_await std::move(requesting);
}

boost::asio::awaitable<Json> companion_control_request_for(std::filesystem::path profile_path,
                                                           std::filesystem::path executable,
                                                           HandshakeOperation operation) {
  const CompanionPaths location = companion_profile_locate(profile_path, executable);
  auto attaching = companion_attach(location, std::nullopt, operation);
  std::shared_ptr<mcp::ByteStream> stream = co_await std::move(attaching);
  auto reading = async::within(read_reply(stream), kReplyLimit);
  const std::optional<std::string> line = co_await std::move(reading);
  if (!line) throw base::Error(std::string(kReplyDeadline), base::ErrorKind::timed_out);
  Json reply = Json::parse(*line);  // a parse failure is returned as it is

  const bool accepted = reply.is_object() && reply.value("success", Json()) == Json(true);
  if (!accepted) {
    const Json error = reply.is_object() ? reply.value("error", Json()) : Json();
    throw base::Error(error.is_string() ? error.get<std::string>() : std::string(kControlFailed));
  }
  if (operation != HandshakeOperation::stop) co_return reply;

  std::optional<std::uint64_t> daemon_pid;
  if (const auto pid = reply.find("daemon_pid"); pid != reply.end() && pid->is_number_unsigned()) {
    daemon_pid = pid->get<std::uint64_t>();
  }
  const auto deadline = std::chrono::steady_clock::now() + kReleaseLimit;
  while (!released(location, daemon_pid)) {
    if (std::chrono::steady_clock::now() >= deadline) throw base::Error(std::string(kStopNotReleased));
    auto pause = async::sleep_for(kReleasePoll);
    co_await std::move(pause);
  }
  reply["stopped"] = true;
  co_return reply;
}

}  // namespace fernquill::companion
