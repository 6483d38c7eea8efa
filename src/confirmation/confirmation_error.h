#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace fernquill::confirmation {

// The closed set of confirmation failure codes.
enum class ConfirmationCode {
  confirmation_invalid,
  confirmation_expired,
  plan_changed,
  confirmation_declined,
  confirmation_unavailable,
  already_used,
  confirmation_evicted,
  confirmation_capacity,
  guard_denied,
  guard_unassessed,
};

// The snake_case word of a code, as the tool error object carries it.
std::string_view confirmation_code_name(ConfirmationCode code) noexcept;

// The outcome word recorded for a failure that is not a ConfirmationError.
inline constexpr std::string_view confirmation_failed_outcome = "confirmation_failed";

// A confirmation failure: a code and an end-user sentence. It is a base::Error
// whose message is the sentence, so code that only knows base::Error still
// reads a sensible text; the tool boundary uses code() and display().
class ConfirmationError : public base::Error {
 public:
  ConfirmationError(ConfirmationCode code, std::string message);

  ConfirmationCode code() const noexcept { return code_; }
  std::string_view code_name() const noexcept { return confirmation_code_name(code_); }
  // The text shown to the user: the message, and for guard refusals a hint
  // to review the command in a terminal.
  std::string display() const;

  // The fixed failures.
  static ConfirmationError invalid_response();
  static ConfirmationError retry_incomplete();
  static ConfirmationError expired();
  static ConfirmationError plan_changed();
  static ConfirmationError cancelled_before_execution();
  static ConfirmationError host_declined();
  static ConfirmationError unavailable();
  static ConfirmationError already_used();
  static ConfirmationError evicted();
  static ConfirmationError capacity();
  static ConfirmationError guard_denied(std::string finding_message);
  static ConfirmationError guard_unassessed();

 private:
  ConfirmationCode code_;
};

// The display text of a code and message (see ConfirmationError::display).
std::string confirmation_error_display(ConfirmationCode code, std::string_view message);

}  // namespace fernquill::confirmation
