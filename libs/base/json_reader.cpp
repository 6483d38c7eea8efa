#include "base/json_reader.h"

namespace fernquill::base {
namespace json_detail {

std::string syntax_error_message(std::size_t position) {
  return "invalid JSON at byte " + std::to_string(position);
}

std::string duplicate_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string depth_message(std::size_t max_depth) {
  return "JSON nesting exceeds " + std::to_string(max_depth) + " levels";
}

}  // namespace json_detail

void throw_invalid_type(std::string_view found, std::string_view expected) {
  throw Error("invalid type: " + std::string(found) + ", expected " + std::string(expected),
              ErrorKind::invalid_data);
}

void throw_invalid_integer(std::string_view value, std::string_view expected) {
  throw Error("invalid value: integer `" + std::string(value) + "`, expected " + std::string(expected),
              ErrorKind::invalid_data);
}

}  // namespace fernquill::base
