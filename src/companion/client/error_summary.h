#pragma once

// One short, safe line about a companion failure, for an MCP client or a
// command-line user: well-understood causes in fixed wording, with paths,
// addresses and other transport detail withheld.

#include <exception>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernquill::companion {

// The longest summary, in bytes.
inline constexpr std::size_t error_summary_limit = 512;

// An error whose kind has a fixed line of its own in a summary (a daemon
// that exited early, unreadable JSON, ...). The line never repeats detail
// such as paths that the error's full message may hold.
class SummarizedError : public base::Error {
 public:
  using base::Error::Error;
  virtual std::string summary_part() const = 0;
};

// Summarises a failure: its outermost message when that is one of the
// companion's fixed sentences, then the recognised causes (a typed error as
// above, an operating-system error as "<text> (os error N)", a time limit,
// a cancellation or another I/O error kind). Parts are joined with "; ",
// control characters dropped, at most 512 bytes; when nothing is
// recognised: "companion startup failed (details withheld)".
std::string companion_error_summary(const std::exception& failure);

// Appends the first line of `text` (up to CR or LF) to `summary` without
// control characters, after "; " when the summary is not empty, and within
// the 512-byte budget. Returns false when the budget is used up.
bool error_summary_append(std::string& summary, std::string_view text);

}  // namespace fernquill::companion
