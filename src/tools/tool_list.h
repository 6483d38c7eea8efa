#pragma once

#include "tools/schema_fragments.h"

namespace fernquill::tools {

// The metadata part of the MCP tool list: one object per tool, in the order of
// the server's tool table, with the members "name", "description" (the four
// texts composed) and "inputSchema".
Json tool_list_metadata();

}  // namespace fernquill::tools
