#pragma once

#include <string>

#include "base/error.h"

namespace fernquill::main {

// The text written to standard error for a failed run: "Error: " and the
// message; with causes, a blank line, "Caused by:" and one line per cause,
// indented by four spaces, or numbered from 0 (right-aligned in five
// columns) when there are two or more. Ends with a newline.
std::string error_report(const base::Error& error);

}  // namespace fernquill::main
