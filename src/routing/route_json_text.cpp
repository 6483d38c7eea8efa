#include "routing/route_json_text.h"

#include <array>
#include <iterator>
#include <unordered_map>

#include "base/error.h"

namespace fernquill::routing {
namespace {

// Builds the document like nlohmann's own DOM parser, deciding at each
// repeated key whether the object is a map (later entry wins) or a record.
class RouteDomBuilder final : public nlohmann::json_sax<Json> {
 public:
  RouteDomBuilder(Json& root, const MapPlacePredicate& is_map, std::size_t max_depth)
      : root_(root), is_map_(is_map), max_depth_(max_depth) {}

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
    Frame& frame = frames_.back();
    const auto found = frame.members.find(name);
    if (found != frame.members.end()) {
      if (!is_map_(path_)) {
        error_ = base::json_detail::duplicate_message(name);
        return false;
      }
      pending_index_ = found->second;
    } else {
      pending_index_ = kNewMember;
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_ = base::json_detail::syntax_error_message(position);
    return false;
  }

  const std::string& error() const noexcept { return error_; }

 private:
  static constexpr std::size_t kNewMember = static_cast<std::size_t>(-1);

  // An open container. Objects index their member names, so that repeated
  // keys are found without scanning (an object may hold many thousands).
  struct Frame {
    Json* node;
    std::unordered_map<std::string, std::size_t> members;
  };

  // The step from the current container to the value about to be put.
  JsonPathStep next_step() const {
    const Json& parent = *frames_.back().node;
    if (parent.is_array()) return JsonPathStep{{}, parent.size(), true};
    return JsonPathStep{pending_key_, 0, false};
  }

  Json* put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = frames_.back();
    Json& parent = *frame.node;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    if (pending_index_ != kNewMember) {
      // A repeated key of a map: the later entry replaces the earlier one.
      Json& slot = std::next(members.begin(), static_cast<std::ptrdiff_t>(pending_index_))->second;
      slot = std::move(value);
      return &slot;
    }
    frame.members.emplace(pending_key_, members.size());
    members.emplace_back(pending_key_, std::move(value));
    return &members.back().second;
  }

  bool open(Json container) {
    if (frames_.size() >= max_depth_) {
      error_ = base::json_detail::depth_message(max_depth_);
      return false;
    }
    if (!frames_.empty()) path_.push_back(next_step());
    Json* node = put(std::move(container));
    frames_.push_back(Frame{node, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (!path_.empty() && path_.size() >= frames_.size()) path_.pop_back();
    return true;
  }

  Json& root_;
  const MapPlacePredicate& is_map_;
  std::size_t max_depth_;
  std::vector<Frame> frames_;
  JsonPath path_;  // from the root to the container on top of the stack
  string_t pending_key_;
  std::size_t pending_index_ = kNewMember;
  std::string error_;
};

}  // namespace

Json parse_route_json_text(std::string_view text, const MapPlacePredicate& is_map, std::size_t max_depth) {
  Json root;
  RouteDomBuilder builder(root, is_map, max_depth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    throw base::Error(builder.error().empty() ? base::json_detail::syntax_error_message(0) : builder.error(),
                      base::ErrorKind::invalid_data);
  }
  return root;
}

bool is_route_catalog_map_place(const JsonPath& path, std::size_t prefix) {
  static constexpr std::array<std::string_view, 5> kMaps = {"observed", "revoked", "routes", "devices", "resources"};
  if (path.size() != prefix + 1) return false;
  const auto& step = path.back();
  if (step.is_index) return false;
  for (const auto name : kMaps) {
    if (step.key == name) return true;
  }
  return false;
}

}  // namespace fernquill::routing
