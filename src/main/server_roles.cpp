#include "main/server_roles.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "config/local_catalog.h"
#include "main/http_serving.h"
#include "main/local_tool_server.h"
#include "main/not_built.h"
#include "main/runtime_assembly.h"
#include "mcp/protocol_texts.h"
#include "ssh/runtime/runtime_shutdown.h"

namespace fernquill::main {

std::optional<std::filesystem::path> center_store_locate(const std::filesystem::path& catalog_path) {
  std::filesystem::path directory = catalog_path.parent_path();
  if (directory.empty()) directory = ".";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(directory / "center.db", ec)) return std::nullopt;
  return directory;
}

std::optional<std::chrono::seconds> env_bounded_whole_number(const base::Environment& env, std::string_view name,
                                                             std::uint64_t low, std::uint64_t high,
                                                             std::chrono::seconds unit) {
  const auto value = env.get(name);
  if (!value) return std::nullopt;
  const base::Error refused(fmt::format("{} must be a whole number from {} to {}", name, low, high),
                            base::ErrorKind::invalid_input);
  if (!base::is_valid_utf8(*value)) throw refused;
  std::string_view text = base::trim_whitespace(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw refused;
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < low || number > high) throw refused;
  return unit * static_cast<std::chrono::seconds::rep>(number);
}

CenterTimings center_timings_read(const base::Environment& env) {
  CenterTimings timings;
  constexpr std::chrono::seconds second{1};
  constexpr std::chrono::seconds minute{60};
  if (auto hold = env_bounded_whole_number(env, "FERNQUILL_CENTER_HOLD_SECONDS", 5, 60, second)) timings.hold = *hold;
  if (auto admin = env_bounded_whole_number(env, "FERNQUILL_CENTER_LEASE_MINUTES_ADMIN", 5, 60, minute)) {
    timings.admin_lease = *admin;
  }
  if (auto lease = env_bounded_whole_number(env, "FERNQUILL_CENTER_LEASE_MINUTES", 5, 60, minute)) {
    timings.lease = *lease;
  }
  return timings;
}

boost::asio::awaitable<void> center_role_run(ServerOptions options, base::Environment env) {
  const std::filesystem::path catalog = config::local_catalog_paths(env).catalog;
  const auto data_dir = center_store_locate(catalog);
  if (!data_dir) throw base::Error("the center has no initialized store; run fernquill center init first");
  if (std::find(kCenterEntryPoints.begin(), kCenterEntryPoints.end(), options.path) != kCenterEntryPoints.end()) {
    throw base::Error(fmt::format(
        "{} is one of the center's own entry points; choose another --path for the MCP endpoint", options.path));
  }
  (void)center_timings_read(env);
  throw not_built("the center server");
  co_return;
}

boost::asio::awaitable<void> local_server_run(ServerOptions options, base::Environment env) {
  http_path_check(options.path);
  ssh::SshRuntime runtime = build_local_ssh_runtime(env);
  auto background = ssh::ssh_runtime_start_background(runtime);
  co_await std::move(background);

  mcp::ServerHandlerFactory factory;
  std::exception_ptr failure;
  try {
    factory = local_tool_server_factory(runtime);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto shutdown = ssh::ssh_runtime_shutdown(std::move(runtime));
    co_await std::move(shutdown);
    std::rethrow_exception(failure);
  }
  log::info("fernquill", "fernquill MCP server starting",
            {{"protocol", std::string(mcp::texts::version_2026_07_28)}, {"tools", kLocalToolCount}});
  auto serving = streamable_http_serve(std::move(factory), std::move(runtime), std::move(options));
  co_await std::move(serving);
}

}  // namespace fernquill::main
