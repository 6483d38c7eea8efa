#include <string>

#include "tools/copy_input_schema.h"
#include "tools/input_schemas.h"
#include "tools/schema_enums.h"
#include "tools/sync_input_schema.h"

namespace fernquill::tools {
namespace {

constexpr std::string_view kSha256Pattern = "^[0-9a-fA-F]{64}$";

Json integer_min(std::uint64_t minimum, std::string_view description) {
  return Json{{"type", "integer"}, {"minimum", minimum}, {"description", std::string(description)}};
}

Json integer_min_default(std::uint64_t minimum, std::uint64_t default_value, std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", minimum},
              {"default", default_value},
              {"description", std::string(description)}};
}

Json integer_range_default(std::uint64_t minimum, std::uint64_t maximum, std::uint64_t default_value,
                           std::string_view description) {
  return Json{{"type", "integer"},
              {"minimum", minimum},
              {"maximum", maximum},
              {"default", default_value},
              {"description", std::string(description)}};
}

Json patterned_string(std::string_view pattern, std::string_view description) {
  return Json{{"type", "string"}, {"pattern", std::string(pattern)}, {"description", std::string(description)}};
}

Json read_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"remotePath", remote_path_property()},
          {"offset", integer_min_default(1, 1, "First line, 1-based; 1 starts at the file beginning. Not a byte "
                                               "offset.")},
          {"limit", integer_min_default(0, 2000, "Maximum lines in this page; default 2000, 0 returns no lines. Use a "
                                                 "small page such as 80 for inspection.")},
      },
      {"server", "remotePath"});
}

Json list_dir_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"remotePath", remote_path_property()},
          {"limit", integer_range_default(1, 10000, 200, "Maximum entries returned for a directory; default 200, "
                                                         "range 1 to 10000. Has no effect when the path is not a "
                                                         "directory.")},
      },
      {"server", "remotePath"});
}

Json search_file_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"remotePath", remote_path_property()},
          {"pattern", Json{{"type", "string"},
                           {"minLength", 1u},
                           {"description", "Text to find in each line; must not be empty. Literal unless regex is "
                                           "true."}}},
          {"regex", boolean_schema(false, "True makes pattern a regular expression in the syntax of the file search's "
                                          "regular-expression facility; look-around and back-references are not "
                                          "supported. False matches pattern as literal text.")},
          {"ignoreCase", boolean_schema(false, "Match letters regardless of case.")},
          {"maxMatches", integer_range_default(1, 10000, 200, "Maximum matching lines returned; default 200, range 1 "
                                                              "to 10000. The result sets truncated when more lines "
                                                              "matched.")},
      },
      {"server", "remotePath", "pattern"});
}

Json edit_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"remotePath", remote_path_property()},
          {"oldString", string_schema("Exact existing text from a recent ssh_read, excluding displayed line numbers. "
                                      "Literal match, not regex.")},
          {"newString", string_schema("Replacement text. Empty string deletes matched text; include intended "
                                      "newlines exactly.")},
          {"replaceAll", boolean_schema(false, "Replace every match. False requires one unambiguous match; read "
                                               "again if it fails instead of guessing.")},
          {"expectedSha256", patterned_string(kSha256Pattern, "Required SHA-256 of both the original input and the "
                                                              "target immediately before replacement.")},
      },
      {"server", "remotePath", "oldString", "newString"});
}

Json write_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"remotePath", remote_path_property()},
          {"content", string_schema("Entire new text content; overwrites the existing file rather than appending. "
                                    "Empty string intentionally empties it.")},
          {"createDirs", boolean_schema(true, "Create missing parent directories on the target before writing. False "
                                              "requires them to exist.")},
          {"expectedSha256", patterned_string("^([0-9a-fA-F]{64}|absent)$", "Write only when the final target matches "
                                                                            "this SHA-256, or is absent.")},
      },
      {"server", "remotePath", "content"});
}

// ssh_upload and ssh_download take the same arguments.
Json transfer_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"localPath", local_path_property()},
          {"remotePath", remote_path_property()},
          {"maxRate", integer_min(131072, "Maximum payload bytes per second.")},
      },
      {"server", "localPath", "remotePath"});
}

Json closed_file_pair(std::string_view local_name, std::string_view remote_name) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({std::string(local_name), std::string(remote_name)})},
              {"properties", Json{{std::string(local_name), local_path_property()},
                                  {std::string(remote_name), remote_path_property()}}}};
}

Json upload_batch_schema() {
  return object_schema(
      {
          {"server", server_property()},
          {"files", Json{{"type", "array"},
                         {"minItems", 1u},
                         {"maxItems", 256u},
                         {"items", closed_file_pair("localPath", "remotePath")},
                         {"description", "Existing local source files and unique remote destination filenames. "
                                         "Atomic per file; the entire batch is not rolled back."}}},
          {"concurrency", integer_range_default(1, 8, 4, "Maximum simultaneous uploads to this one server; 1 is "
                                                          "serial, 4 is the default.")},
          {"maxRate", integer_min(131072, "Shared maximum payload bytes per second for the batch.")},
      },
      {"server", "files"});
}

Json deploy_schema() {
  Json options{
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       Json{{"backup", boolean_schema(true, "Copy an existing destination to a uniquely named .bak file before "
                                            "replacing it.")},
            {"owner", string_schema("Remote chown owner[:group]; requires sudo permission.")},
            {"permissions", string_schema("Remote chmod mode, for example 0644; requires sudo permission.")},
            {"restart", string_schema("Exact systemd service to restart once after every listed file has been "
                                      "installed successfully.")},
            {"sudoPassword", string_schema("Optional sudo credential; avoid model-visible secrets. Omit when "
                                           "passwordless sudo is available.")}}},
      {"description", "File-mode options. owner, permissions or restart uses sudo; backups do not provide automatic "
                      "rollback."},
  };
  return object_schema(
      {
          {"server", server_property()},
          {"command", string_schema("Command mode only, when files is absent. Ignored when files is supplied. A "
                                    "missing command defaults to a no-op, not a deployment.")},
          {"cwd", string_schema(kWorkingDirectoryDescription)},
          {"timeout", timeout_schema()},
          {"maxOutputBytes", output_limit_schema()},
          {"files", Json{{"type", "array"},
                         {"items", closed_file_pair("local", "remote")},
                         {"description", "File mode: sequential local-to-remote installs; command is ignored. Uses "
                                         "fixed 120000 ms per privileged install step, not the command-mode "
                                         "timeout."}}},
          {"options", std::move(options)},
      },
      {"server"});
}

// A delegated builder's value is used only when it is a non-empty object.
Json members_of(Json value) {
  if (!value.is_object() || value.empty()) return Json::object();
  return value;
}

}  // namespace

Json traffic_input_schema() {
  Json adjustment_actual_item{
      {"type", "object"},
      {"required", Json::array({"scope", "bytes"})},
      {"properties", Json{{"scope", Json{{"type", "string"}}}, {"bytes", Json{{"type", "integer"}, {"minimum", 0u}}}}},
  };
  Json adjustment{
      {"type", "object"},
      {"required", Json::array({"action", "reason"})},
      {"properties",
       Json{{"action", Json{{"type", "string"}, {"enum", string_array(enums::kTrafficAdjustmentActions)}}},
            {"reason", Json{{"type", "string"}, {"minLength", 1u}}},
            {"reservation", Json{{"type", "string"}}},
            {"actual", Json{{"type", "array"}, {"items", std::move(adjustment_actual_item)}}},
            {"scope", string_schema("Canonical server:<catalog name> for delta.")},
            {"delta_bytes", Json{{"type", "integer"}}}}},
  };
  Json properties{
      {"action", Json{{"type", "string"}, {"enum", string_array(enums::kTrafficActions)}, {"default", "usage"}}},
      {"servers", string_list_schema("Visible catalog servers; samples matches this exact set when supplied.")},
      {"server", string_schema("Catalog server for set or clear.")},
      {"limitBytes", Json{{"type", "integer"}, {"minimum", 0u}}},
      {"softLimitBytes", Json{{"type", "integer"}, {"minimum", 0u}}},
      {"period", Json{{"type", "string"}, {"enum", string_array(enums::kTrafficPeriods)}, {"default", "monthly"}}},
      {"resetDay", Json{{"type", "integer"}, {"minimum", 1u}, {"maximum", 28u}, {"default", 1u}}},
      {"pathKey", Json{{"type", "string"}}},
      {"adjustment", std::move(adjustment)},
  };
  return Json{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
}

std::optional<Json> file_tool_schema(std::string_view name) {
  if (name == "ssh_read") return read_schema();
  if (name == "ssh_list_dir") return list_dir_schema();
  if (name == "ssh_search_file") return search_file_schema();
  if (name == "ssh_edit") return edit_schema();
  if (name == "ssh_write") return write_schema();
  if (name == "ssh_upload" || name == "ssh_download") return transfer_schema();
  if (name == "ssh_upload_batch") return upload_batch_schema();
  if (name == "ssh_deploy") return deploy_schema();
  if (name == "ssh_traffic") return members_of(traffic_input_schema());
  if (name == "ssh_copy") return members_of(copy_input_schema());
  if (name == "ssh_sync") return members_of(sync_input_schema());
  return std::nullopt;
}

}  // namespace fernquill::tools
