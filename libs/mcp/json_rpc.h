#pragma once

// JSON-RPC 2.0 framing: telling requests, notifications and responses apart,
// and building the messages this side sends.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernquill::mcp {

using Json = nlohmann::json;

// A JSON-RPC error object as an exception: handlers throw it to answer a
// request with an error; requests to the client throw it for an error reply.
class McpError : public base::Error {
 public:
  McpError(int code, std::string message, Json data = nullptr);

  int code() const noexcept { return code_; }
  const Json& data() const noexcept { return data_; }
  // {"code", "message"[, "data"]}
  Json to_json() const;

 private:
  int code_;
  Json data_;
};

struct Request {
  Json id;  // a string or an integer
  std::string method;
  Json params;  // an object, or null when absent
};

struct Notification {
  std::string method;
  Json params;
};

struct Response {
  Json id;
  std::optional<Json> result;  // set for a success
  std::optional<Json> error;   // set for an error
};

using Message = std::variant<Request, Notification, Response>;

// Reads one message from a parsed JSON value. Throws McpError
// code_invalid_request (with the id when one can be read) when the value is
// not a JSON-RPC 2.0 message.
Message message_from_json(const Json& value);

// Parses the JSON text of one message, at most `max_bytes` long. Throws
// McpError code_parse_error for text that is not JSON (or is too deep).
Json parse_message_json(std::string_view text, std::size_t max_bytes);

// The id of a malformed message, when it carries a usable one; null otherwise.
Json id_of_invalid(const Json& value);

Json make_result(const Json& id, Json result);
Json make_error(const Json& id, const McpError& error);
Json make_request(const Json& id, std::string_view method, Json params);
Json make_notification(std::string_view method, Json params);

// The compact text of a message; invalid UTF-8 in strings is replaced rather
// than failing the whole message.
std::string serialize(const Json& message);

}  // namespace fernquill::mcp
