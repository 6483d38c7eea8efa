#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fernquill::tools {

// The four fixed texts of one MCP tool, written for the assistant that calls
// it. All four are constants of program lifetime.
struct ToolGuidance {
  std::string_view summary;  // what the tool is for, which neighbour to prefer
  std::string_view inputs;   // how to fill the arguments
  std::string_view result;   // how to read the answer
  std::string_view example;  // one compact JSON object of valid arguments
};

// Number of tools the MCP server serves.
inline constexpr std::size_t kToolCount = 44;

// The tool names in the order of the server's tool table.
std::span<const std::string_view> tool_names() noexcept;

// The texts of the tool with exactly this name (byte-wise, case-sensitive; no
// trimming, aliases or prefixes), or nothing for any other name.
std::optional<ToolGuidance> tool_guidance(std::string_view name) noexcept;

// The description a tool list shows: the four texts joined as
// "<summary>\nInputs: <inputs>\nResult: <result>\n\nExample: <example>".
std::string compose_tool_description(const ToolGuidance& guidance);

}  // namespace fernquill::tools
