#include "tools/tool_list.h"

#include <string>

#include "tools/input_schemas.h"
#include "tools/tool_descriptions.h"

namespace fernquill::tools {

Json tool_list_metadata() {
  Json tools = Json::array();
  for (std::string_view name : tool_names()) {
    tools.push_back(Json{{"name", std::string(name)},
                         {"description", compose_tool_description(*tool_guidance(name))},
                         {"inputSchema", tool_input_schema(name)}});
  }
  return tools;
}

}  // namespace fernquill::tools
