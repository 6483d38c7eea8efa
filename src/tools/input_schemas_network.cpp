#include "tools/input_schemas.h"

namespace fernquill::tools {

std::optional<Json> network_tool_schema(std::string_view) { return std::nullopt; }

}  // namespace fernquill::tools
