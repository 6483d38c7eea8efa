#include "mcp/server_handler.h"

#include <utility>

#include "mcp/protocol_texts.h"

namespace fernquill::mcp {

std::optional<Json> RequestContext::progress_token() const {
  if (!meta.is_object()) return std::nullopt;
  const auto it = meta.find(texts::meta_progress_token);
  if (it == meta.end() || !(it->is_string() || it->is_number_integer() || it->is_number_unsigned())) {
    return std::nullopt;
  }
  return *it;
}

bool client_supports_form_elicitation(const std::optional<Json>& capabilities) {
  if (!capabilities || !capabilities->is_object()) return false;
  const auto it = capabilities->find("elicitation");
  if (it == capabilities->end() || !it->is_object()) return false;
  if (it->contains("form")) return true;
  return !it->contains("url");
}

std::optional<std::string> client_label(const std::optional<Json>& client_info) {
  if (!client_info || !client_info->is_object()) return std::nullopt;
  const auto name = client_info->find("name");
  const auto version = client_info->find("version");
  if (name == client_info->end() || !name->is_string()) return std::nullopt;
  std::string label = name->get<std::string>();
  label += ' ';
  if (version != client_info->end() && version->is_string()) label += version->get_ref<const std::string&>();
  return label;
}

Json InputRequiredResult::to_json() const {
  return Json{{"inputRequests", input_requests},
              {"requestState", request_state},
              {"resultType", texts::result_type_input_required}};
}

Json elicitation_input_request(std::string message, Json requested_schema) {
  return Json{{"method", texts::method_elicitation_create},
              {"params", Json{{"message", std::move(message)}, {"requestedSchema", std::move(requested_schema)}}}};
}

Json CallToolResult::to_json() const {
  Json result{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
  if (structured) result["structuredContent"] = *structured;
  return result;
}

McpError method_not_found(std::string_view method) {
  return McpError(texts::code_method_not_found, std::string(method));
}

boost::asio::awaitable<Json> ServerHandler::list_tools(Json, RequestContext) {
  throw method_not_found(texts::method_tools_list);
  co_return Json();
}

boost::asio::awaitable<ToolCallOutcome> ServerHandler::call_tool(Json, RequestContext) {
  throw method_not_found(texts::method_tools_call);
  co_return CallToolResult{};
}

Json server_info_with_tools(std::string name, std::string version, std::string instructions) {
  Json info{{"protocolVersion", texts::default_version},
            {"capabilities", Json{{"tools", Json{{"listChanged", true}}}}},
            {"serverInfo", Json{{"name", std::move(name)}, {"version", std::move(version)}}}};
  if (!instructions.empty()) info["instructions"] = std::move(instructions);
  return info;
}

}  // namespace fernquill::mcp
