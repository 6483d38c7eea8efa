#include "ssh/runtime/caller_access.h"

#include "base/error.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

AccessCheckHandles access_check_handles(const SshRuntime& runtime) {
  return AccessCheckHandles{runtime.caller, runtime.gate, runtime.routes};
}

boost::asio::awaitable<void> caller_access_check(const SshRuntime& runtime, std::string target) {
  co_await caller_access_check(access_check_handles(runtime), std::move(target));
}

boost::asio::awaitable<void> caller_access_check(AccessCheckHandles handles, std::string target) {
  caller_cell_check(*handles.caller);
  if (handles.gate->restricted()) {
    std::string server = std::move(target);
    if (is_route_address(server)) {
      auto routes = co_await handles.routes->read();
      server = route_hop_server_name_in(routes.catalog(), server);
    }
    device_access_gate_check(*handles.gate, server);
  }
  if (handles.gate->lease_expired()) {
    throw base::Error("this device's lease expired; no connection is opened until the center renews it",
                      base::ErrorKind::permission_denied);
  }
}

}  // namespace fernquill::ssh
