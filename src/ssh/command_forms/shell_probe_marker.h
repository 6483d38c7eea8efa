#pragma once

// The login-shell quoting probe as text: the command and what a shell that
// keeps single-quoted text literal prints for it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fernquill::ssh {

// printf '%s\n' 'fernquill-posix-\\quote' "'"
inline constexpr std::string_view kShellProbeCommand = "printf '%s\\n' 'fernquill-posix-\\\\quote' \"'\"";

// fernquill-posix-\\quote<LF>'<LF>
inline constexpr std::string_view kShellProbeMarker = "fernquill-posix-\\\\quote\n'\n";

// Only this much of stdout is searched for the marker.
inline constexpr std::size_t kShellProbeSearchLimit = 65536;

// Where the marker sits in `out`: at the start, or right after a line feed
// and ending within the first 64 KiB. The first match wins.
std::optional<std::size_t> find_shell_probe_marker(std::string_view out);

// Removes the marker from `out` when present; whether it was.
bool cut_shell_probe_marker(std::string& out);

}  // namespace fernquill::ssh
