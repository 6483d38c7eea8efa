#pragma once

#include <nlohmann/json.hpp>

namespace fernquill::confirmation {

// How a value was reached while stripping.
enum class SecretStripMode { plain, key_record, key_list };

// Removes the shared secrets of STUN key records from a value before it
// leaves the process: the member "secret" of an object that is the value of
// a member "stun_key", or an element of the array under a member
// "stun_keys", at any depth. Nothing else is touched; names compare exactly.
void json_strip_secret_members(nlohmann::json& value, SecretStripMode mode = SecretStripMode::plain);
void json_strip_secret_members(nlohmann::ordered_json& value, SecretStripMode mode = SecretStripMode::plain);

}  // namespace fernquill::confirmation
