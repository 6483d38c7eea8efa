#include "companion/ipc/endpoint.h"

#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/uuid.h"
#include "companion/ipc/uuid.h"
#include "path/owned_file.h"

namespace fernquill::companion {

namespace {

constexpr std::string_view kDocumentInvalid = "invalid local companion endpoint document";
constexpr std::string_view kEndpointInvalid = "invalid local companion endpoint";

[[noreturn]] void document_invalid() {
  throw base::Error(std::string(kDocumentInvalid), base::ErrorKind::invalid_data);
}

template <typename T>
T unsigned_member(const nlohmann::json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) document_invalid();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > std::numeric_limits<T>::max()) document_invalid();
    return static_cast<T>(value);
  }
  document_invalid();  // a negative number
}

std::string string_member(const nlohmann::json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) document_invalid();
  return it->get<std::string>();
}

bool token_valid(std::string_view token) {
  if (token.size() != 64) return false;
  for (const char c : token) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Endpoint companion_endpoint_parse(std::string_view text) {
  nlohmann::json object;
  try {
    object = base::parse_json_strict(text, "local companion endpoint", {kEndpointMaxBytes + 1, 64});
  } catch (const base::Error&) {
    document_invalid();
  }
  if (!object.is_object()) document_invalid();

  Endpoint endpoint;
  endpoint.schema = string_member(object, "schema");
  endpoint.port = unsigned_member<std::uint16_t>(object, "port");
  endpoint.token = string_member(object, "token");
  endpoint.pid = unsigned_member<std::uint32_t>(object, "pid");
  if (const auto it = object.find("device_root"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) document_invalid();
    endpoint.device_root = it->get<std::string>();
  }
  if (const auto it = object.find("instance_id"); it != object.end()) {
    if (!it->is_string()) document_invalid();
    endpoint.instance_id = it->get<std::string>();
  }

  const bool valid = endpoint.schema == kEndpointSchema && endpoint.port != 0 && endpoint.pid != 0 &&
                     token_valid(endpoint.token) &&
                     (endpoint.instance_id.empty() || uuid_text_valid(endpoint.instance_id));
  if (!valid) throw base::Error(std::string(kEndpointInvalid), base::ErrorKind::invalid_data);
  return endpoint;
}

Endpoint companion_endpoint_read(const std::filesystem::path& path) {
  const base::UniqueFd fd = path::open_owned_private_file(path);
  std::string text(kEndpointMaxBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::Error::io("reading local companion endpoint", errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kEndpointMaxBytes) {
    throw base::Error("local companion endpoint exceeds its size limit", base::ErrorKind::invalid_data);
  }
  text.resize(filled);
  return companion_endpoint_parse(text);
}

std::string companion_endpoint_serialize(const Endpoint& endpoint) {
  nlohmann::ordered_json object;
  object["schema"] = endpoint.schema;
  object["port"] = endpoint.port;
  object["token"] = endpoint.token;
  object["pid"] = endpoint.pid;
  if (endpoint.device_root) {
    object["device_root"] = *endpoint.device_root;
  } else {
    object["device_root"] = nullptr;
  }
  object["instance_id"] = endpoint.instance_id;
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    throw base::Error("the companion endpoint document cannot be written as JSON", base::ErrorKind::invalid_data);
  }
}

std::string companion_endpoint_token_new() { return base::random_uuid_v4_simple() + base::random_uuid_v4_simple(); }

}  // namespace fernquill::companion
