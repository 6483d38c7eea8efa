#pragma once

#include <cstdint>
#include <string_view>

namespace fernquill::ssh {

// The step an opening is in, named in the message of its overall deadline.
// The numbers are stored values, not the order of the steps.
enum class ConnectPhase : std::uint64_t {
  initialization = 0,
  managed_ingress = 1,
  bastion_connection = 2,
  bastion_forward = 3,
  proxy_command = 4,
  dns = 5,
  ssh_handshake = 6,
  authentication = 7,
  tcp_connect = 8,
  certificate = 9,
};

// The phase's name; any value outside 1 to 9 reads "initialization".
std::string_view connection_phase_name(std::uint64_t value);
inline std::string_view connection_phase_name(ConnectPhase phase) {
  return connection_phase_name(static_cast<std::uint64_t>(phase));
}

}  // namespace fernquill::ssh
