#include "ssh/connection/connect_phase.h"

namespace fernquill::ssh {

std::string_view connection_phase_name(std::uint64_t value) {
  switch (value) {
    case 1: return "managed_ingress";
    case 2: return "bastion_connection";
    case 3: return "bastion_forward";
    case 4: return "proxy_command";
    case 5: return "dns";
    case 6: return "ssh_handshake";
    case 7: return "authentication";
    case 8: return "tcp_connect";
    case 9: return "certificate";
    default: return "initialization";
  }
}

}  // namespace fernquill::ssh
