#include "ssh/runtime/caller_access.h"

#include "base/error.h"
#include "ssh/runtime/runtime.h"

namespace fernquill::ssh {

boost::asio::awaitable<void> caller_access_check(const SshRuntime& runtime, std::string target) {
  caller_cell_check(*runtime.caller);
  if (runtime.gate->restricted()) {
    const std::string server = co_await route_hop_server_name(runtime, std::move(target));
    device_access_gate_check(*runtime.gate, server);
  }
  if (runtime.gate->lease_expired()) {
    throw base::Error("this device's lease expired; no connection is opened until the center renews it",
                      base::ErrorKind::permission_denied);
  }
}

}  // namespace fernquill::ssh
