#pragma once

// Error values the callers of the file-agent client build from its failures.

#include <string_view>

#include "base/error.h"

namespace fernquill::file_agent {

// A frame error wrapped in "reading the file-agent reply"; any other error is
// returned unchanged.
base::Error agent_reply_read_context(const base::Error& error);

// "search pattern does not compile: {compile_error}"
base::Error agent_search_pattern_error(std::string_view compile_error);

}  // namespace fernquill::file_agent
