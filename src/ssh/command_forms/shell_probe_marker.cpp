#include "ssh/command_forms/shell_probe_marker.h"

namespace fernquill::ssh {

std::optional<std::size_t> find_shell_probe_marker(std::string_view out) {
  if (out.starts_with(kShellProbeMarker)) return 0;
  const std::string_view searched = out.substr(0, kShellProbeSearchLimit);
  for (std::size_t at = searched.find('\n'); at != std::string_view::npos; at = searched.find('\n', at + 1)) {
    const std::size_t start = at + 1;
    if (searched.substr(start).starts_with(kShellProbeMarker)) return start;
  }
  return std::nullopt;
}

bool cut_shell_probe_marker(std::string& out) {
  const auto at = find_shell_probe_marker(out);
  if (!at) return false;
  out.erase(*at, kShellProbeMarker.size());
  return true;
}

}  // namespace fernquill::ssh
