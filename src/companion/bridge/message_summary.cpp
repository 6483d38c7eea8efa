#include "companion/bridge/message_summary.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "companion/client/json_data_error.h"

namespace fernquill::companion {

namespace {

using Json = nlohmann::json;

// Nesting this deep (arrays and objects together) is refused as a syntax error.
constexpr std::size_t max_depth = 128;

// Where a value that is about to arrive goes.
enum class Target { none, id, method, params, request_id, name, arguments, action };

// The objects whose members are looked at; everything else is skipped.
enum class Frame { top, params, arguments, skipped };

class SummaryReader final : public nlohmann::json_sax<Json> {
 public:
  explicit SummaryReader(BridgeMessageSummary& out) : out_(out) {}

  bool syntax_failed() const noexcept { return syntax_failed_; }
  std::size_t failed_at() const noexcept { return failed_at_; }
  bool too_deep() const noexcept { return too_deep_; }

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t&) override { return scalar(Json(nullptr)); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& key) override {
    if (capturing()) {
      building_key_ = key;
      return true;
    }
    target_ = Target::none;
    switch (frames_.back()) {
      case Frame::top:
        if (key == "id") target_ = Target::id;
        if (key == "method") target_ = Target::method;
        if (key == "params") target_ = Target::params;
        if (key == "error") out_.has_error = true;
        break;
      case Frame::params:
        if (key == "requestId") target_ = Target::request_id;
        if (key == "name") target_ = Target::name;
        if (key == "arguments") target_ = Target::arguments;
        break;
      case Frame::arguments:
        if (key == "action") target_ = Target::action;
        break;
      case Frame::skipped:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    syntax_failed_ = true;
    failed_at_ = position;
    return false;
  }

 private:
  bool capturing() const noexcept { return !building_.empty(); }

  std::optional<Json>* slot(Target target) {
    switch (target) {
      case Target::id:
        return &out_.id;
      case Target::method:
        return &out_.method;
      case Target::request_id:
        return &out_.request_id;
      case Target::name:
        return &out_.name;
      case Target::action:
        return &out_.action;
      default:
        return nullptr;
    }
  }

  // A later `params` or `arguments` member replaces what an earlier one gave.
  void forget_below(Target target) {
    if (target == Target::params) {
      out_.request_id.reset();
      out_.name.reset();
      out_.action.reset();
    } else if (target == Target::arguments) {
      out_.action.reset();
    }
  }

  void add_built(Json value) {
    Json& parent = *building_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      parent[building_key_] = std::move(value);
    }
  }

  bool scalar(Json value) {
    if (capturing()) {
      add_built(std::move(value));
      return true;
    }
    if (auto* item = slot(target_)) *item = std::move(value);
    forget_below(target_);
    target_ = Target::none;
    return true;
  }

  bool open(bool object) {
    if (++depth_ >= max_depth) {
      too_deep_ = true;
      return false;
    }
    Json fresh = object ? Json::object() : Json::array();
    if (capturing()) {
      add_built(std::move(fresh));
      Json& parent = *building_.back();
      building_.push_back(parent.is_array() ? &parent.back() : &parent[building_key_]);
      return true;
    }
    const Target target = target_;
    target_ = Target::none;
    if (slot(target) != nullptr) {
      captured_root_ = std::move(fresh);
      capture_target_ = target;
      building_.push_back(&captured_root_);
      return true;
    }
    forget_below(target);
    if (frames_.empty()) {
      frames_.push_back(object ? Frame::top : Frame::skipped);
    } else if (object && target == Target::params) {
      frames_.push_back(Frame::params);
    } else if (object && target == Target::arguments) {
      frames_.push_back(Frame::arguments);
    } else {
      frames_.push_back(Frame::skipped);
    }
    return true;
  }

  bool close() {
    --depth_;
    if (capturing()) {
      building_.pop_back();
      if (!capturing()) {
        *slot(capture_target_) = std::move(captured_root_);
        captured_root_ = Json();
      }
      return true;
    }
    frames_.pop_back();
    return true;
  }

  BridgeMessageSummary& out_;
  std::vector<Frame> frames_;
  Target target_ = Target::none;
  std::size_t depth_ = 0;
  // The value being captured whole (an object or array under a captured name).
  Json captured_root_;
  Target capture_target_ = Target::none;
  std::vector<Json*> building_;
  string_t building_key_;
  bool syntax_failed_ = false;
  bool too_deep_ = false;
  std::size_t failed_at_ = 0;
};

std::optional<Json> member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return *found;
}

// Follows object members only; a missing member, an array or a scalar on
// the way gives nothing.
std::optional<Json> pointer(const Json& value, std::initializer_list<const char*> steps) {
  const Json* node = &value;
  for (const char* name : steps) {
    if (!node->is_object()) return std::nullopt;
    const auto found = node->find(name);
    if (found == node->end()) return std::nullopt;
    node = &*found;
  }
  return *node;
}

// The slow path for a line the streaming reader gave up on for a reason
// other than its syntax.
BridgeMessageSummary summary_from_whole_value(std::string_view line) {
  Json value;
  try {
    value = Json::parse(line.begin(), line.end());
  } catch (const nlohmann::json::parse_error& error) {
    throw json_syntax_error_at(line, error.byte == 0 ? 0 : error.byte - 1);
  }
  BridgeMessageSummary out;
  if (!value.is_object()) return out;
  out.id = member(value, "id");
  out.method = member(value, "method");
  out.has_error = value.contains("error");
  out.request_id = pointer(value, {"params", "requestId"});
  out.name = pointer(value, {"params", "name"});
  out.action = pointer(value, {"params", "arguments", "action"});
  return out;
}

}  // namespace

std::string_view BridgeMessageSummary::method_name() const {
  if (!method || !method->is_string()) return {};
  return method->get_ref<const std::string&>();
}

BridgeMessageSummary bridge_message_summary(std::string_view line) {
  BridgeMessageSummary out;
  SummaryReader reader(out);
  bool ok = false;
  try {
    ok = Json::sax_parse(line.begin(), line.end(), &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    return summary_from_whole_value(line);
  }
  if (ok) return out;
  if (reader.too_deep()) throw JsonDataError(JsonDataError::Category::syntax, 1, 0);
  if (reader.syntax_failed()) {
    const std::size_t at = reader.failed_at();
    throw json_syntax_error_at(line, at == 0 ? 0 : at - 1);
  }
  return summary_from_whole_value(line);
}

std::string bridge_request_key(const nlohmann::json& id) { return id.dump(); }

}  // namespace fernquill::companion
