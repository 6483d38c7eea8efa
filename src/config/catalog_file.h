#pragma once

// The local catalog file: a TOML document whose table "ssh_servers" holds one
// table per server. Other top-level keys and unknown server keys are ignored;
// a known key of the wrong type makes the whole file unreadable.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/raw_server_config.h"

namespace fernquill::config {

using FileConfig = std::vector<std::pair<std::string, RawServerConfig>>;

// Parses the file text (valid UTF-8). Failures are reported only by byte
// range: "invalid SSH TOML at Some(start..end); configuration text withheld"
// (or "None" without a position); the parser's own message, which may quote
// the file, is dropped.
FileConfig parse_catalog_file(std::string_view text);

}  // namespace fernquill::config
