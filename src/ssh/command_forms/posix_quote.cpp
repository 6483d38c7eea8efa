#include "ssh/command_forms/posix_quote.h"

namespace fernquill::ssh {

std::string posix_single_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('\'');
  for (const char c : text) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string posix_login_shell_command(std::string_view command) {
  return "sh -lc " + posix_single_quote(command);
}

}  // namespace fernquill::ssh
