#pragma once

// The two roles of a Streamable HTTP launch: the center (catalog export
// enabled) and the local MCP server over the local catalog.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/environment.h"
#include "main/server_options.h"

namespace fernquill::main {

// The HTTP paths the center serves itself; the MCP endpoint may not take one.
inline constexpr std::array<std::string_view, 15> kCenterEntryPoints = {
    "/healthz",           "/local/admin",       "/v2/enroll",          "/v2/token/renew",
    "/v2/token/recover",  "/v2/control",        "/v2/ssh/certificate", "/v2/sync",
    "/v2/ack",            "/v2/node/activate",  "/v2/node/ack",        "/v2/unlock/challenge",
    "/v2/unlock/release", "/v2/unlock/confirm", "/v2/releases/current"};

struct CenterTimings {
  std::chrono::seconds hold{20};
  std::chrono::seconds admin_lease{15 * 60};
  std::chrono::seconds lease{30 * 60};
};

// The center's data directory: the catalog file's directory when it holds
// "center.db"; nothing otherwise.
std::optional<std::filesystem::path> center_store_locate(const std::filesystem::path& catalog_path);

// A whole number from `low` to `high` (white space trimmed, an optional
// "+"), times `unit`; nothing when the variable is unset. Throws
// "{name} must be a whole number from {low} to {high}".
std::optional<std::chrono::seconds> env_bounded_whole_number(const base::Environment& env, std::string_view name,
                                                             std::uint64_t low, std::uint64_t high,
                                                             std::chrono::seconds unit);

// FERNQUILL_CENTER_HOLD_SECONDS, FERNQUILL_CENTER_LEASE_MINUTES_ADMIN and
// FERNQUILL_CENTER_LEASE_MINUTES, in this order, with their defaults.
CenterTimings center_timings_read(const base::Environment& env);

// The center role: checks the store, the MCP path and the timing settings,
// then runs the center.
boost::asio::awaitable<void> center_role_run(ServerOptions options, base::Environment env);

// The local server role: catalog, SSH runtime, background work, tool
// server, then Streamable HTTP until the shutdown signal.
boost::asio::awaitable<void> local_server_run(ServerOptions options, base::Environment env);

}  // namespace fernquill::main
