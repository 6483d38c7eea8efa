#pragma once

// Reading of ".env" files: KEY=VALUE lines with comments, an optional
// "export " prefix, single quotes (literal), double quotes (escapes and
// substitution, may span lines) and unquoted values (substitution, trailing
// comment). $NAME and ${NAME} take the value from the given environment
// first, then from earlier lines of the file; an unknown name is empty.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.h"

namespace fernquill::config {

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The entries in file order. Throws base::Error whose message names only the
// line number, never its contents.
EnvEntries parse_env_file(std::string_view text, const base::Environment& env);

}  // namespace fernquill::config
