#include "mcp/json_rpc.h"

#include <utility>

#include "base/json_reader.h"
#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

McpError::McpError(int code, std::string message, Json data)
    : base::Error(std::move(message), base::ErrorKind::invalid_input), code_(code), data_(std::move(data)) {}

Json McpError::to_json() const {
  Json error = {{"code", code_}, {"message", message()}};
  if (!data_.is_null()) error["data"] = data_;
  return error;
}

namespace {

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

McpError invalid_request() { return McpError(texts::code_invalid_request, std::string(texts::invalid_request)); }

}  // namespace

Json id_of_invalid(const Json& value) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find("id");
  if (it == value.end() || !valid_id(*it)) return nullptr;
  return *it;
}

Message message_from_json(const Json& value) {
  if (!value.is_object()) throw invalid_request();
  const auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || version->get_ref<const std::string&>() != texts::jsonrpc_version) {
    throw invalid_request();
  }
  const auto method = value.find("method");
  const auto id = value.find("id");
  const auto params = value.find("params");
  if (method != value.end()) {
    if (!method->is_string()) throw invalid_request();
    Json params_value = nullptr;
    if (params != value.end()) {
      if (!params->is_object() && !params->is_array()) throw invalid_request();
      params_value = *params;
    }
    if (id == value.end()) return Notification{method->get<std::string>(), std::move(params_value)};
    if (!valid_id(*id)) throw invalid_request();
    return Request{*id, method->get<std::string>(), std::move(params_value)};
  }
  const auto result = value.find("result");
  const auto error = value.find("error");
  if (id == value.end() || (result == value.end()) == (error == value.end())) throw invalid_request();
  if (!valid_id(*id) && !id->is_null()) throw invalid_request();
  Response response{*id, std::nullopt, std::nullopt};
  if (result != value.end()) {
    response.result = *result;
  } else {
    if (!error->is_object()) throw invalid_request();
    response.error = *error;
  }
  return response;
}

Json parse_message_json(std::string_view text, std::size_t max_bytes) {
  try {
    return base::parse_json_strict<Json>(text, "MCP message", base::JsonLimits{max_bytes, 128});
  } catch (const base::Error&) {
    throw McpError(texts::code_parse_error, std::string(texts::parse_error));
  }
}

Json make_result(const Json& id, Json result) {
  return Json{{"jsonrpc", texts::jsonrpc_version}, {"id", id}, {"result", std::move(result)}};
}

Json make_error(const Json& id, const McpError& error) {
  return Json{{"jsonrpc", texts::jsonrpc_version}, {"id", id}, {"error", error.to_json()}};
}

Json make_request(const Json& id, std::string_view method, Json params) {
  Json message{{"jsonrpc", texts::jsonrpc_version}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return message;
}

Json make_notification(std::string_view method, Json params) {
  Json message{{"jsonrpc", texts::jsonrpc_version}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return message;
}

std::string serialize(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace fernquill::mcp
