#include "routing/record_json.h"

#include "base/error.h"

namespace fernquill::routing {

std::string expected_names_text(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

void throw_unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  throw base::Error("unknown field `" + std::string(name) + "`, expected " + expected_names_text(expected),
                    base::ErrorKind::invalid_data);
}

void throw_unknown_variant(std::string_view value, std::span<const std::string_view> expected) {
  throw base::Error("unknown variant `" + std::string(value) + "`, expected " + expected_names_text(expected),
                    base::ErrorKind::invalid_data);
}

void throw_missing_field(std::string_view name) {
  throw base::Error("missing field `" + std::string(name) + "`", base::ErrorKind::invalid_data);
}

const Json& expect_object(const Json& value) {
  if (!value.is_object()) base::throw_invalid_type(base::json_type_name(value), "a map");
  return value;
}

std::size_t declared_member_index(std::string_view name, std::span<const std::string_view> declared) {
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (declared[i] == name) return i;
  }
  throw_unknown_field(name, declared);
}

std::string compact_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace fernquill::routing
