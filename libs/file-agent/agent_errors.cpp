#include "file-agent/agent_errors.h"

#include <fmt/format.h>

#include "file-agent/agent_frame.h"

namespace fernquill::file_agent {

base::Error agent_reply_read_context(const base::Error& error) {
  if (dynamic_cast<const FileAgentFrameError*>(&error) != nullptr) {
    return base::Error::wrap("reading the file-agent reply", error);
  }
  return error;
}

base::Error agent_search_pattern_error(std::string_view compile_error) {
  return base::Error(fmt::format("search pattern does not compile: {}", compile_error), base::ErrorKind::invalid_input);
}

}  // namespace fernquill::file_agent
