#include "ssh/runtime/runtime_authority.h"

#include "base/error.h"

namespace fernquill::ssh {

boost::asio::awaitable<std::optional<nlohmann::json>> RuntimeAuthority::scope_context(CallerScope /*scope*/,
                                                                                      std::uint32_t /*requirement*/) {
  co_return std::nullopt;
}

boost::asio::awaitable<void> RuntimeAuthority::legacy_private_delivery(nlohmann::json /*context*/,
                                                                       std::vector<nlohmann::json> /*items*/) {
  throw base::Error("private legacy delivery is unsupported", base::ErrorKind::unsupported);
  co_return;
}

boost::asio::awaitable<std::uint8_t> RuntimeAuthority::scope_level(CallerScope /*scope*/, nlohmann::json /*request*/) {
  co_return std::uint8_t{6};
}

boost::asio::awaitable<void> RuntimeAuthority::host_keys_submit(CallerScope /*scope*/,
                                                                std::vector<ReportedHostKey> /*keys*/) {
  co_return;
}

bool RuntimeAuthority::request_accepted(const nlohmann::json& /*request*/) { return true; }

bool RuntimeAuthority::ready() { return true; }

std::optional<std::chrono::milliseconds> RuntimeAuthority::catalog_task_interval() { return std::nullopt; }

std::optional<std::filesystem::path> RuntimeAuthority::known_hosts_path() { return std::nullopt; }

}  // namespace fernquill::ssh
