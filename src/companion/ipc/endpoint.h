#pragma once

// The endpoint document "endpoint.json": how local clients reach the running
// companion daemon of a profile (a loopback port and the connection secret).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fernquill::companion {

inline constexpr std::string_view kEndpointSchema = "fernquill-local-ipc-v1";
inline constexpr std::size_t kEndpointMaxBytes = 4096;

struct Endpoint {
  std::string schema{kEndpointSchema};
  std::uint16_t port = 0;
  std::string token;  // 64 hexadecimal digits; the daemon writes lower case
  std::uint32_t pid = 0;
  std::optional<std::string> device_root;  // the profile's devices directory
  std::string instance_id;                 // empty when the document had none

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Reads and checks the document. The file must be a private regular file of
// this user (not a symbolic link); open errors, not-found among them, come
// back unchanged with their kind. Failures of its own:
// "local companion endpoint exceeds its size limit" (over 4096 bytes),
// "invalid local companion endpoint document" (not the JSON record; nothing
// of the text is repeated) and "invalid local companion endpoint" (wrong
// schema, port or pid 0, token not 64 hexadecimal digits, instance id
// neither empty nor a UUID).
Endpoint companion_endpoint_read(const std::filesystem::path& path);

// The document's checks on an already parsed text; used by the reader.
Endpoint companion_endpoint_parse(std::string_view text);

// The compact form the daemon writes: members in the order schema, port,
// token, pid, device_root (null when none), instance_id; no line feed.
std::string companion_endpoint_serialize(const Endpoint& endpoint);

// A fresh connection secret: two random version-4 UUIDs as 32 lower-case
// hexadecimal digits each, joined.
std::string companion_endpoint_token_new();

}  // namespace fernquill::companion
