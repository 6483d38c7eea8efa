#pragma once

// Shared pieces of the strict readers of route records: every record is a
// JSON object whose member names are matched exactly against the record's
// declared names; an undeclared name is refused at once, a missing required
// member after the whole object, in declaration order.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"

namespace fernquill::routing {

// Route records keep their members in the order they are written.
using Json = nlohmann::ordered_json;

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string expected_names_text(std::span<const std::string_view> names);

[[noreturn]] void throw_unknown_field(std::string_view name, std::span<const std::string_view> expected);
[[noreturn]] void throw_unknown_variant(std::string_view value, std::span<const std::string_view> expected);
[[noreturn]] void throw_missing_field(std::string_view name);

// Refuses anything but a JSON object with the reader's type message.
const Json& expect_object(const Json& value);

// The position of `name` among the declared names; an undeclared name is
// refused with "unknown field `{}`, expected {}".
std::size_t declared_member_index(std::string_view name, std::span<const std::string_view> declared);

// Converts one member value with the reader's type messages.
template <typename T>
T read_value(const Json& value) {
  return base::json_value_as<T>(value);
}

// A JSON object read as a map of records; a key given twice keeps its later
// value.
template <typename T, typename Reader>
std::map<std::string, T> read_map(const Json& value, Reader&& read_entry) {
  const Json& object = expect_object(value);
  std::map<std::string, T> out;
  for (const auto& [key, entry] : object.items()) out.insert_or_assign(key, read_entry(entry));
  return out;
}

// Compact JSON text; text that is not valid UTF-8 is replaced rather than
// failing the write.
std::string compact_json_text(const Json& value);

}  // namespace fernquill::routing
