#pragma once

// The optional ingress of a route: how the route's starting device reaches
// the first hop (or the target when there are no hops) through the managed
// network. It changes only the transport; login, host-key check and command
// permissions stay those of the SSH route.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "routing/record_json.h"
#include "routing/socket_address.h"

namespace fernquill::routing {

// The transport of a P2P link; "auto" leaves the choice to the connectivity
// layer.
enum class LinkProtocol { automatic, quic, tcp };

std::string_view link_protocol_text(LinkProtocol protocol) noexcept;
// Fails with "unknown variant `{}`, expected one of `auto`, `quic`, `tcp`".
LinkProtocol parse_link_protocol(std::string_view text);

struct Ingress {
  // The starting device reaches the target over a P2P link to a receiving node.
  struct P2p {
    std::string device;  // receiving node's device ID
    SocketAddress target;  // SSH service endpoint as seen on the receiving device
    LinkProtocol protocol = LinkProtocol::automatic;
    std::optional<std::string> coordinator;  // introducing node's device ID
    bool fallback = false;  // the explicit hops may be used when the link fails
    std::uint64_t timeout_ms = 8000;
    bool operator==(const P2p&) const = default;
  };

  // The starting device reaches the target through a native node gateway's
  // SSH listener.
  struct Native {
    std::string device;  // gateway node's device ID
    SocketAddress gateway;  // the gateway's listener as reachable from the starting device
    SocketAddress target;  // the endpoint the gateway reaches, as seen on that device
    bool operator==(const Native&) const = default;
  };

  std::variant<P2p, Native> value;

  bool operator==(const Ingress&) const = default;
};

// Reads an ingress object: "kind" ("p2p" or "native") may stand anywhere
// among the members; the variant's members are read strictly.
Ingress read_ingress(const Json& value);

// Writes "kind" first, then the variant's members in declaration order.
Json write_ingress(const Ingress& ingress);

}  // namespace fernquill::routing
