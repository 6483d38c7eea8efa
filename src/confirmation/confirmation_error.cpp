#include "confirmation/confirmation_error.h"

#include <utility>

namespace fernquill::confirmation {

std::string_view confirmation_code_name(ConfirmationCode code) noexcept {
  switch (code) {
    case ConfirmationCode::confirmation_invalid: return "confirmation_invalid";
    case ConfirmationCode::confirmation_expired: return "confirmation_expired";
    case ConfirmationCode::plan_changed: return "plan_changed";
    case ConfirmationCode::confirmation_declined: return "confirmation_declined";
    case ConfirmationCode::confirmation_unavailable: return "confirmation_unavailable";
    case ConfirmationCode::already_used: return "already_used";
    case ConfirmationCode::confirmation_evicted: return "confirmation_evicted";
    case ConfirmationCode::confirmation_capacity: return "confirmation_capacity";
    case ConfirmationCode::guard_denied: return "guard_denied";
    case ConfirmationCode::guard_unassessed: return "guard_unassessed";
  }
  return "confirmation_invalid";
}

ConfirmationError::ConfirmationError(ConfirmationCode code, std::string message)
    : base::Error(std::move(message), base::ErrorKind::other), code_(code) {}

std::string ConfirmationError::display() const { return confirmation_error_display(code_, message()); }

std::string confirmation_error_display(ConfirmationCode code, std::string_view message) {
  std::string text(message);
  if (code == ConfirmationCode::guard_denied || code == ConfirmationCode::guard_unassessed) {
    if (text.empty() || text.back() != '.') text.push_back('.');
    text += " Ask the user to review the command in a terminal.";
  }
  return text;
}

ConfirmationError ConfirmationError::invalid_response() {
  return {ConfirmationCode::confirmation_invalid, "The confirmation form response was invalid."};
}
ConfirmationError ConfirmationError::retry_incomplete() {
  return {ConfirmationCode::confirmation_invalid, "The retry requires requestState and inputResponses."};
}
ConfirmationError ConfirmationError::expired() {
  return {ConfirmationCode::confirmation_expired, "This confirmation expired."};
}
ConfirmationError ConfirmationError::plan_changed() {
  return {ConfirmationCode::plan_changed, "The command target or policy changed; start a new call."};
}
ConfirmationError ConfirmationError::cancelled_before_execution() {
  return {ConfirmationCode::confirmation_declined, "Confirmation was cancelled or timed out before execution."};
}
ConfirmationError ConfirmationError::host_declined() {
  return {ConfirmationCode::confirmation_declined, "The host declined or cancelled the command."};
}
ConfirmationError ConfirmationError::unavailable() {
  return {ConfirmationCode::confirmation_unavailable,
          "Retry from a host with interactive confirmation or ask the user to run the command in a terminal."};
}
ConfirmationError ConfirmationError::already_used() {
  return {ConfirmationCode::already_used, "This confirmation was already used."};
}
ConfirmationError ConfirmationError::evicted() {
  return {ConfirmationCode::confirmation_evicted, "This confirmation is no longer pending; start a new call."};
}
ConfirmationError ConfirmationError::capacity() {
  return {ConfirmationCode::confirmation_capacity, "Too many confirmations are pending or recently used."};
}
ConfirmationError ConfirmationError::guard_denied(std::string finding_message) {
  return {ConfirmationCode::guard_denied, std::move(finding_message)};
}
ConfirmationError ConfirmationError::guard_unassessed() {
  return {ConfirmationCode::guard_unassessed,
          "The command could not be fully assessed under the server's deny policy."};
}

}  // namespace fernquill::confirmation
