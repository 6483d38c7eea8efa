#include "tools/schema_fragments.h"

#include <string>

namespace fernquill::tools {

Json object_schema(PropertyList properties, std::initializer_list<std::string_view> required) {
  Json props = Json::object();
  for (auto& [name, schema] : properties) props[std::string(name)] = std::move(schema);
  Json required_names = Json::array();
  for (std::string_view name : required) required_names.push_back(std::string(name));
  return Json{{"type", "object"},
              {"properties", std::move(props)},
              {"required", std::move(required_names)},
              {"additionalProperties", true}};
}

Json string_schema(std::string_view description) {
  return Json{{"type", "string"}, {"description", std::string(description)}};
}

Json string_list_schema(std::string_view description) {
  return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", std::string(description)}};
}

Json boolean_schema(bool default_value, std::string_view description) {
  return Json{{"type", "boolean"}, {"default", default_value}, {"description", std::string(description)}};
}

Json string_array(std::span<const std::string_view> values) {
  Json array = Json::array();
  for (std::string_view value : values) array.push_back(std::string(value));
  return array;
}

Json enum_schema(std::span<const std::string_view> values, std::string_view description) {
  return Json{{"type", "string"}, {"enum", string_array(values)}, {"description", std::string(description)}};
}

Json bare_enum_schema(std::span<const std::string_view> values) {
  return Json{{"type", "string"}, {"enum", string_array(values)}};
}

Json limit_schema(std::uint64_t maximum, std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", 0u},
              {"maximum", maximum},
              {"default", 20u},
              {"description", std::string(description)}};
}

Json timeout_schema() {
  return Json{{"type", "integer"},
              {"minimum", 0u},
              {"maximum", 300000u},
              {"default", 120000u},
              {"description", std::string(kTimeoutDescription)}};
}

Json output_limit_schema() {
  return Json{{"type", "integer"},
              {"minimum", 4096u},
              {"maximum", 1048576u},
              {"default", 65536u},
              {"description", std::string(kOutputLimitDescription)}};
}

Json nullable_string_schema(std::string_view description) {
  return Json{{"type", Json::array({"string", "null"})}, {"description", std::string(description)}};
}

Json nullable_slug_schema(std::string_view description) {
  return Json{{"type", Json::array({"string", "null"})},
              {"pattern", "^[a-z0-9-]{1,40}$"},
              {"description", std::string(description)}};
}

Json server_property() { return string_schema(kServerDescription); }

Json remote_path_property() { return string_schema(kRemotePathDescription); }

Json local_path_property() { return string_schema(kLocalPathDescription); }

}  // namespace fernquill::tools
