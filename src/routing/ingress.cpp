#include "routing/ingress.h"

#include <array>

namespace fernquill::routing {
namespace {

constexpr std::array<std::string_view, 3> kProtocols = {"auto", "quic", "tcp"};
constexpr std::array<std::string_view, 2> kKinds = {"p2p", "native"};
constexpr std::array<std::string_view, 6> kP2pMembers = {"device",      "target",   "protocol",
                                                         "coordinator", "fallback", "timeout_ms"};
constexpr std::array<std::string_view, 3> kNativeMembers = {"device", "gateway", "target"};

SocketAddress read_address(const Json& value) { return parse_socket_address(read_value<std::string>(value)); }

Ingress::P2p read_p2p(const Json& object) {
  Ingress::P2p out;
  std::optional<std::string> device;
  std::optional<SocketAddress> target;
  for (const auto& [name, value] : object.items()) {
    if (name == "kind") continue;
    switch (declared_member_index(name, kP2pMembers)) {
      case 0: device = read_value<std::string>(value); break;
      case 1: target = read_address(value); break;
      case 2: out.protocol = parse_link_protocol(read_value<std::string>(value)); break;
      case 3:
        out.coordinator = value.is_null() ? std::nullopt : std::optional(read_value<std::string>(value));
        break;
      case 4: out.fallback = read_value<bool>(value); break;
      default: out.timeout_ms = read_value<std::uint64_t>(value); break;
    }
  }
  if (!device) throw_missing_field("device");
  if (!target) throw_missing_field("target");
  out.device = std::move(*device);
  out.target = *target;
  return out;
}

Ingress::Native read_native(const Json& object) {
  std::optional<std::string> device;
  std::optional<SocketAddress> gateway;
  std::optional<SocketAddress> target;
  for (const auto& [name, value] : object.items()) {
    if (name == "kind") continue;
    switch (declared_member_index(name, kNativeMembers)) {
      case 0: device = read_value<std::string>(value); break;
      case 1: gateway = read_address(value); break;
      default: target = read_address(value); break;
    }
  }
  if (!device) throw_missing_field("device");
  if (!gateway) throw_missing_field("gateway");
  if (!target) throw_missing_field("target");
  return Ingress::Native{std::move(*device), *gateway, *target};
}

}  // namespace

std::string_view link_protocol_text(LinkProtocol protocol) noexcept {
  switch (protocol) {
    case LinkProtocol::quic: return "quic";
    case LinkProtocol::tcp: return "tcp";
    case LinkProtocol::automatic: break;
  }
  return "auto";
}

LinkProtocol parse_link_protocol(std::string_view text) {
  if (text == "auto") return LinkProtocol::automatic;
  if (text == "quic") return LinkProtocol::quic;
  if (text == "tcp") return LinkProtocol::tcp;
  throw_unknown_variant(text, kProtocols);
}

Ingress read_ingress(const Json& value) {
  const Json& object = expect_object(value);
  const auto kind = object.find("kind");
  if (kind == object.end()) throw_missing_field("kind");
  const auto word = read_value<std::string>(*kind);
  if (word == "p2p") return Ingress{read_p2p(object)};
  if (word == "native") return Ingress{read_native(object)};
  throw_unknown_variant(word, kKinds);
}

Json write_ingress(const Ingress& ingress) {
  Json out = Json::object();
  if (const auto* p2p = std::get_if<Ingress::P2p>(&ingress.value)) {
    out["kind"] = "p2p";
    out["device"] = p2p->device;
    out["target"] = socket_address_text(p2p->target);
    out["protocol"] = link_protocol_text(p2p->protocol);
    out["coordinator"] = p2p->coordinator ? Json(*p2p->coordinator) : Json(nullptr);
    out["fallback"] = p2p->fallback;
    out["timeout_ms"] = p2p->timeout_ms;
    return out;
  }
  const auto& native = std::get<Ingress::Native>(ingress.value);
  out["kind"] = "native";
  out["device"] = native.device;
  out["gateway"] = socket_address_text(native.gateway);
  out["target"] = socket_address_text(native.target);
  return out;
}

}  // namespace fernquill::routing
