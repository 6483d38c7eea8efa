#pragma once

// Strict reading of JSON records from files and peers.
//
// parse_json_strict() bounds the text before parsing, refuses duplicate
// members and deep nesting, and never quotes the input in its messages
// (records may hold secrets). JsonObjectReader then takes members out of one
// object with the usual record texts: "missing field `x`", "invalid type: ...",
// "unknown field `x`, expected one of ...".

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secret.h"

namespace fernquill::base {

struct JsonLimits {
  std::size_t max_bytes = 1024 * 1024;
  std::size_t max_depth = 64;
};

namespace json_detail {

std::string syntax_error_message(std::size_t position);
std::string duplicate_message(std::string_view key);
std::string depth_message(std::size_t max_depth);

// Builds the document like nlohmann's own DOM parser, but stops at the first
// duplicate member or at a nesting deeper than the limit.
template <typename Json>
class StrictDomBuilder final : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictDomBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool value) override { return put(Json(value)) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(Json(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)) != nullptr; }
  bool string(string_t& value) override { return put(Json(std::move(value))) != nullptr; }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // The members seen so far are indexed per open object: looking them up in
    // an order-keeping object would make large objects quadratic.
    if (!keys_.back().insert(name).second) {
      error_ = duplicate_message(name);
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_ = syntax_error_message(position);
    return false;
  }

  const std::string& error() const noexcept { return error_; }

 private:
  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &insert_member(parent, std::move(pending_key_), std::move(value));
  }

  // Appends a member already known to be new. Order-keeping objects are
  // vectors whose own insertion searches every member; appending directly
  // keeps large objects linear.
  static Json& insert_member(Json& parent, string_t name, Json value) {
    auto& members = parent.template get_ref<typename Json::object_t&>();
    if constexpr (requires { members.emplace_back(std::move(name), std::move(value)); }) {
      members.emplace_back(std::move(name), std::move(value));
      return members.back().second;
    } else {
      return members.emplace(std::move(name), std::move(value)).first->second;
    }
  }

  bool open(Json container) {
    if (stack_.size() >= max_depth_) {
      error_ = depth_message(max_depth_);
      return false;
    }
    stack_.push_back(put(std::move(container)));
    keys_.emplace_back();
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  Json& root_;
  std::size_t max_depth_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<string_t>> keys_;
  string_t pending_key_;
  std::string error_;
};

}  // namespace json_detail

// Parses `text` as one JSON document. `record` names what is read, for the
// size refusal "<record> exceeds its size limit".
template <typename Json = nlohmann::json>
Json parse_json_strict(std::string_view text, std::string_view record, const JsonLimits& limits = {}) {
  if (text.size() > limits.max_bytes) {
    throw Error(std::string(record) + " exceeds its size limit", ErrorKind::invalid_data);
  }
  Json root;
  json_detail::StrictDomBuilder<Json> builder(root, limits.max_depth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    throw Error(builder.error().empty() ? json_detail::syntax_error_message(0) : builder.error(),
                ErrorKind::invalid_data);
  }
  return root;
}

// The serde-style name of a JSON value's type, for "invalid type" messages.
template <typename Json>
std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "value";
}

[[noreturn]] void throw_invalid_type(std::string_view found, std::string_view expected);
[[noreturn]] void throw_invalid_integer(std::string_view value, std::string_view expected);

// Converts one JSON value to a C++ value, with record-style messages.
template <typename T, typename Json>
T json_value_as(const Json& value);

template <typename T>
inline constexpr std::string_view json_expected_name = "value";
template <> inline constexpr std::string_view json_expected_name<std::string> = "a string";
template <> inline constexpr std::string_view json_expected_name<SecretString> = "a string";
template <> inline constexpr std::string_view json_expected_name<bool> = "a boolean";
template <> inline constexpr std::string_view json_expected_name<std::uint8_t> = "u8";
template <> inline constexpr std::string_view json_expected_name<std::uint16_t> = "u16";
template <> inline constexpr std::string_view json_expected_name<std::uint32_t> = "u32";
template <> inline constexpr std::string_view json_expected_name<std::uint64_t> = "u64";
template <> inline constexpr std::string_view json_expected_name<std::int32_t> = "i32";
template <> inline constexpr std::string_view json_expected_name<std::int64_t> = "i64";
template <> inline constexpr std::string_view json_expected_name<double> = "f64";

template <typename T>
struct is_vector : std::false_type {};
template <typename U>
struct is_vector<std::vector<U>> : std::true_type {};

template <typename T, typename Json>
T json_value_as(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) throw_invalid_type(json_type_name(value), json_expected_name<T>);
    return value.template get<std::string>();
  } else if constexpr (std::is_same_v<T, SecretString>) {
    if (!value.is_string()) throw_invalid_type(json_type_name(value), json_expected_name<T>);
    return SecretString(value.template get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) throw_invalid_type(json_type_name(value), json_expected_name<T>);
    return value.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (value.is_number_unsigned()) {
      const auto v = value.template get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw_invalid_integer(std::to_string(v), json_expected_name<T>);
      }
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      const auto v = value.template get<std::int64_t>();
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        throw_invalid_integer(std::to_string(v), json_expected_name<T>);
      }
      return static_cast<T>(v);
    }
    throw_invalid_type(json_type_name(value), json_expected_name<T>);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) throw_invalid_type(json_type_name(value), json_expected_name<T>);
    return value.template get<T>();
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) throw_invalid_type(json_type_name(value), "a sequence");
    T out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(json_value_as<typename T::value_type>(element));
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON conversion for this type");
  }
}

// Takes members out of one JSON object. Every getter records the member as
// known; finish_denying_unknown() then refuses any member nobody asked for.
template <typename Json = nlohmann::json>
class JsonObjectReader {
 public:
  explicit JsonObjectReader(const Json& object) : object_(object) {
    if (!object.is_object()) throw_invalid_type(json_type_name(object), "a map");
  }

  bool has(std::string_view key) const { return object_.contains(key); }

  template <typename T>
  T required(std::string_view key) {
    known_.emplace(key);
    const auto it = object_.find(key);
    if (it == object_.end()) throw Error("missing field `" + std::string(key) + "`", ErrorKind::invalid_data);
    return convert<T>(*it);
  }

  // Absent or null gives nothing.
  template <typename T>
  std::optional<T> optional(std::string_view key) {
    known_.emplace(key);
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::nullopt;
    return convert<T>(*it);
  }

  template <typename T>
  T value_or(std::string_view key, T fallback) {
    auto value = optional<T>(key);
    return value ? std::move(*value) : std::move(fallback);
  }

  // Marks a member as known without reading it.
  void ignore(std::string_view key) { known_.emplace(key); }

  void finish_denying_unknown() const {
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      if (known_.count(it.key()) != 0) continue;
      std::string message = "unknown field `" + it.key() + "`, expected ";
      message += known_.size() == 1 ? "" : "one of ";
      bool first = true;
      for (const auto& name : known_) {
        if (!first) message += ", ";
        first = false;
        message += "`" + name + "`";
      }
      throw Error(message, ErrorKind::invalid_data);
    }
  }

 private:
  template <typename T>
  T convert(const Json& value) {
    return json_value_as<T>(value);
  }

  const Json& object_;
  std::set<std::string, std::less<>> known_;
};

}  // namespace fernquill::base
