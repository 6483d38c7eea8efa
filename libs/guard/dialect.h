#pragma once

#include <cstdint>

namespace fernquill::guard {

// The command language of a text. cmd is used only inside the guard, for the
// string that `cmd /c` runs.
enum class ShellDialect : std::uint8_t { posix = 0, powershell = 1, cmd = 2 };

inline bool is_windows_dialect(ShellDialect d) { return d != ShellDialect::posix; }

}  // namespace fernquill::guard
