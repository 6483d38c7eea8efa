#pragma once

// The rules that turn the file form of a server into its record, and the
// validation of a record's policy. The local loader, the server-catalog
// tools and the center's catalog all build records through these.

#include <string>
#include <string_view>

#include "config/raw_server_config.h"
#include "config/server_config.h"

namespace fernquill::config {

enum class ExecutionMode { unrestricted, readonly, restricted };

// Builds the record of server `name` from its file form, which it consumes
// (the secrets it does not keep are wiped). Fails with
// "SSH server {name} is missing host".
ServerConfig catalog_manage_server_apply(std::string name, RawServerConfig raw, std::string source);

// Checks a record's mode, patterns and execution policy; returns the mode or
// throws the first failure (kind invalid_input) with its exact sentence.
// Changes nothing.
ExecutionMode validate_server_entry(const ServerConfig& config, std::string_view mode);

// A pattern text split at ";", pieces trimmed, empty pieces dropped.
std::vector<std::string> split_pattern_text(std::string_view text);

}  // namespace fernquill::config
