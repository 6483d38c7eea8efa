#include "companion/ipc/handshake.h"

#include <array>

#include <boost/asio/buffer.hpp>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_reader.h"

namespace fernquill::companion {

namespace {

constexpr std::array<std::pair<HandshakeOperation, std::string_view>, 5> kOperations{{
    {HandshakeOperation::attach, "attach"},
    {HandshakeOperation::status, "status"},
    {HandshakeOperation::stop, "stop"},
    {HandshakeOperation::release_nodes, "release_nodes"},
    {HandshakeOperation::resume_nodes, "resume_nodes"},
}};

}  // namespace

std::string_view handshake_operation_name(HandshakeOperation operation) noexcept {
  for (const auto& [value, name] : kOperations) {
    if (value == operation) return name;
  }
  return "attach";
}

std::optional<Handshake> handshake_parse(std::string_view line) {
  nlohmann::json object;
  try {
    object = base::parse_json_strict(line, "local companion handshake", {kHandshakeLineBudget, 16});
  } catch (const base::Error&) {
    return std::nullopt;
  }
  if (!object.is_object()) return std::nullopt;
  const auto token = object.find("token");
  const auto operation = object.find("operation");
  if (token == object.end() || !token->is_string()) return std::nullopt;
  if (operation == object.end() || !operation->is_string()) return std::nullopt;
  const auto& name = operation->get_ref<const std::string&>();
  for (const auto& [value, text] : kOperations) {
    if (name == text) return Handshake{token->get<std::string>(), value};
  }
  return std::nullopt;
}

std::string handshake_encode(const Handshake& handshake) {
  nlohmann::ordered_json object;
  object["token"] = handshake.token;
  object["operation"] = handshake_operation_name(handshake.operation);
  std::string line;
  try {
    line = object.dump();
  } catch (const nlohmann::json::exception&) {
    throw base::Error("the local companion handshake cannot be written as JSON", base::ErrorKind::invalid_data);
  }
  line.push_back('\n');
  return line;
}

boost::asio::awaitable<void> handshake_write(mcp::ByteStream& stream, Handshake handshake) {
  const std::string line = handshake_encode(handshake);
  co_await stream.write_all(boost::asio::buffer(line));
}

bool token_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  // Keep the comparison from being reduced to an early exit.
  volatile unsigned char result = difference;
  return result == 0;
}

}  // namespace fernquill::companion
