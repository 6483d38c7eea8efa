#include "tools/tool_outcome.h"

#include <utility>

namespace fernquill::tools {
namespace {

std::string coded_display(std::string_view code, std::string_view message) {
  std::string text(code);
  text += ": ";
  text += message;
  if (code == "guard_denied" || code == "guard_unassessed") {
    if (text.back() != '.') text.push_back('.');
    text += " Ask the user to review the command in a terminal.";
  }
  return text;
}

}  // namespace

CodedToolError::CodedToolError(std::string_view code, std::string message)
    : base::Error(coded_display(code, message)), code_(code), detail_(std::move(message)) {}

std::string CodedToolError::display() const { return coded_display(code_, detail_); }

}  // namespace fernquill::tools
