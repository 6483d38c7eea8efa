#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fernquill::tools {

// Input schemas are plain JSON values. Objects keep their members in
// ascending byte order of the names, so every schema serialises with sorted
// members whatever order it was built in.
using Json = nlohmann::json;

// One property of an object schema: its name and its schema.
using SchemaProperty = std::pair<std::string_view, Json>;
using PropertyList = std::vector<SchemaProperty>;

// {"type":"object","properties":{...},"required":[...],"additionalProperties":true}
Json object_schema(PropertyList properties, std::initializer_list<std::string_view> required);

// {"type":"string","description":d}
Json string_schema(std::string_view description);

// {"type":"array","items":{"type":"string"},"description":d}
Json string_list_schema(std::string_view description);

// {"type":"boolean","default":flag,"description":d}
Json boolean_schema(bool default_value, std::string_view description);

// {"type":"string","enum":[values...],"description":d}
Json enum_schema(std::span<const std::string_view> values, std::string_view description);

// {"type":"string","enum":[values...]} without a description.
Json bare_enum_schema(std::span<const std::string_view> values);

// {"type":"integer","minimum":0,"maximum":max,"default":20,"description":d}
Json limit_schema(std::uint64_t maximum, std::string_view description);

// The command deadline property ("timeout"): 0 to 300000 ms, default 120000.
Json timeout_schema();

// The per-stream output size property ("maxOutputBytes"): 4096 to 1048576,
// default 65536.
Json output_limit_schema();

// {"type":["string","null"],"description":d}
Json nullable_string_schema(std::string_view description);

// {"type":["string","null"],"pattern":"^[a-z0-9-]{1,40}$","description":d}
Json nullable_slug_schema(std::string_view description);

// The `server` property of tools that address one catalog server.
Json server_property();

// A remote path on the selected server.
Json remote_path_property();

// A file path on the computer running this MCP companion.
Json local_path_property();

// An array of strings in the given order.
Json string_array(std::span<const std::string_view> values);

// Shared description texts.
inline constexpr std::string_view kServerDescription =
    "Exact server name returned by ssh_list_servers. Do not pass a host/IP unless it is the registered name.";
inline constexpr std::string_view kRemotePathDescription =
    "Complete path on the selected remote server, not this MCP computer. Prefer an absolute path.";
inline constexpr std::string_view kLocalPathDescription =
    "Complete file path on the computer running this MCP companion. Prefer an absolute path; Windows example "
    "C:/Users/me/file.txt. Not a path on the center or target server.";
inline constexpr std::string_view kWorkingDirectoryDescription =
    "Working directory on the target server; omitted uses its configured default directory or SSH login "
    "directory.";
inline constexpr std::string_view kTimeoutDescription =
    "Timeout in milliseconds, not seconds. Use 10000 for 10 seconds or 30000 for 30 seconds. Default 120000 ms; "
    "capped at 300000 ms. 0 disables the command deadline and remote timeout wrapper; connection-establishment "
    "limits still apply. Prefer omission for the normal bounded default. A timeout does not prove a remote write "
    "had no effect.";
inline constexpr std::string_view kOutputLimitDescription =
    "Bytes of each output stream returned in the result, split evenly between its start and its end. Default "
    "65536, range 4096 to 1048576; values outside the range are clamped. Longer output is saved whole on this MCP "
    "computer and the result names the file.";

}  // namespace fernquill::tools
