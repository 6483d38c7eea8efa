#include "confirmation/elicit_result.h"

namespace fernquill::confirmation {

bool confirmation_accepted(const ElicitResult& result) {
  if (result.action != "accept" || !result.content || !result.content->is_object()) return false;
  auto it = result.content->find("execute");
  return it != result.content->end() && it->is_boolean() && it->get<bool>();
}

std::optional<ElicitResult> elicit_result_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto action = value.find("action");
  if (action == value.end() || !action->is_string()) return std::nullopt;
  const auto& text = action->get_ref<const std::string&>();
  if (text != "accept" && text != "decline" && text != "cancel") return std::nullopt;
  ElicitResult result;
  result.action = text;
  if (auto content = value.find("content"); content != value.end() && !content->is_null()) {
    result.content = *content;
  }
  if (auto meta = value.find("_meta"); meta != value.end() && !meta->is_null() && !meta->is_object()) {
    return std::nullopt;
  }
  return result;
}

}  // namespace fernquill::confirmation
