#include "confirmation/confirmation_resolve.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "confirmation/binding.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/elicit_result.h"
#include "confirmation/request_state.h"

namespace fernquill::confirmation {

std::string confirmation_state_to_json(const ConfirmationState& state) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["nonce"] = nlohmann::ordered_json::array();
  for (std::uint8_t b : state.nonce) body["nonce"].push_back(b);
  body["form"] = state.form;
  body["rules"] = state.rules;
  return body.dump();
}

ConfirmationState confirmation_state_from_json(std::string_view text) {
  const auto body = base::parse_json_strict<nlohmann::json>(text, "confirmation state");
  if (!body.is_object()) throw base::Error("confirmation state is not an object", base::ErrorKind::invalid_data);
  const auto member = [&](const char* name) -> const nlohmann::json& {
    auto it = body.find(name);
    if (it == body.end()) throw base::Error(std::string("missing field `") + name + "`", base::ErrorKind::invalid_data);
    return *it;
  };
  ConfirmationState state;
  const auto& nonce = member("nonce");
  if (!nonce.is_array() || nonce.size() != state.nonce.size()) {
    throw base::Error("confirmation state nonce must hold 16 bytes", base::ErrorKind::invalid_data);
  }
  for (std::size_t i = 0; i < state.nonce.size(); ++i) {
    if (!nonce[i].is_number_unsigned() || nonce[i].get<std::uint64_t>() > 255) {
      throw base::Error("confirmation state nonce must hold 16 bytes", base::ErrorKind::invalid_data);
    }
    state.nonce[i] = static_cast<std::uint8_t>(nonce[i].get<std::uint64_t>());
  }
  const auto& form = member("form");
  if (!form.is_string()) throw base::Error("confirmation state form must be a string", base::ErrorKind::invalid_data);
  state.form = form.get<std::string>();
  const auto& rules = member("rules");
  if (!rules.is_array()) throw base::Error("confirmation state rules must be an array", base::ErrorKind::invalid_data);
  for (const auto& rule : rules) {
    if (!rule.is_string()) {
      throw base::Error("confirmation state rules must be strings", base::ErrorKind::invalid_data);
    }
    state.rules.push_back(rule.get<std::string>());
  }
  return state;
}

std::string confirmation_state_seal(ConfirmationStore& store, const ConfirmationOwner& owner,
                                    const PlanDigest& digest, const ConfirmationState& state) {
  const auto keys = store.keys();
  return request_state_seal(keys->signing.reveal(), confirmation_binding(owner, digest),
                            confirmation_state_to_json(state), input_required_lifetime, store.clock().wall_now());
}

void confirmation_resolve_response(const ConfirmationContext& context, ConfirmationStore& store,
                                   const ConfirmationOwner& owner, const PlanDigest& digest) {
  if (context.cancellation.is_cancelled()) throw ConfirmationError::cancelled_before_execution();
  if (!context.request_state || !context.input_responses) throw ConfirmationError::retry_incomplete();

  const auto keys = store.keys();
  const auto binding = confirmation_binding(owner, digest);
  std::string body;
  try {
    body = request_state_open(keys->signing.reveal(), binding, *context.request_state, store.clock().wall_now());
  } catch (const RequestStateError& e) {
    if (e.reason() == RequestStateError::Reason::expired) throw ConfirmationError::expired();
    throw ConfirmationError::plan_changed();
  }
  ConfirmationState state;
  try {
    state = confirmation_state_from_json(body);
  } catch (const base::Error&) {
    throw ConfirmationError::plan_changed();
  }

  const auto& responses = *context.input_responses;
  const auto answer = responses.find(std::string(confirmation_form_key));
  if (answer == responses.end() || !context.input_required_protocol() || state.form != confirmation_form_key ||
      responses.size() != 1) {
    throw ConfirmationError::invalid_response();
  }
  const auto result = elicit_result_from_json(answer->second);
  if (!result) throw ConfirmationError::invalid_response();

  store.redeem(owner, digest, state.nonce, confirmation_accepted(*result));
}

}  // namespace fernquill::confirmation
