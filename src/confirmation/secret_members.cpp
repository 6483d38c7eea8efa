#include "confirmation/secret_members.h"

namespace fernquill::confirmation {
namespace {

template <typename Json>
void strip(Json& value, SecretStripMode mode) {
  if (value.is_array()) {
    const auto element_mode = mode == SecretStripMode::key_list ? SecretStripMode::key_record : SecretStripMode::plain;
    for (auto& element : value) strip(element, element_mode);
    return;
  }
  if (!value.is_object()) return;
  if (mode == SecretStripMode::key_record) value.erase("secret");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& name = it.key();
    const auto member_mode = name == "stun_keys"  ? SecretStripMode::key_list
                             : name == "stun_key" ? SecretStripMode::key_record
                                                  : SecretStripMode::plain;
    strip(it.value(), member_mode);
  }
}

}  // namespace

void json_strip_secret_members(nlohmann::json& value, SecretStripMode mode) { strip(value, mode); }
void json_strip_secret_members(nlohmann::ordered_json& value, SecretStripMode mode) { strip(value, mode); }

}  // namespace fernquill::confirmation
