#include "ssh/runtime/record_view.h"

#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

config::ServerConfig catalog_server_view(const config::ServerConfig& record) { return record; }

std::optional<config::ServerConfig> adjusted_record_copy(const SshRuntime& runtime,
                                                         const config::ServerConfig& record) {
  auto copy = catalog_server_view(record);
  if (runtime.target_adjuster && *runtime.target_adjuster) return (*runtime.target_adjuster)(std::move(copy));
  return copy;
}

std::optional<config::ServerConfig> record_view(const SshRuntime& runtime, const config::ServerConfig* record) {
  if (record == nullptr) return std::nullopt;
  auto view = adjusted_record_copy(runtime, *record);
  if (view) view->lease_expired = runtime.gate->lease_expired();
  return view;
}

boost::asio::awaitable<std::vector<config::ServerConfig>> catalog_list_servers(const SshRuntime& runtime) {
  std::vector<config::ServerConfig> out;
  auto catalog = co_await runtime.catalog->read();
  out.reserve(catalog.servers().size());
  for (const auto& [name, record] : catalog.servers()) {
    if (auto view = record_view(runtime, &record)) out.push_back(std::move(*view));
  }
  co_return out;
}

}  // namespace fernquill::ssh
