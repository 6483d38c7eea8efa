#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fernquill::output_store {

// One error-looking line picked out of a stored stream.
struct ErrorLine {
  std::string text;        // UTF-8, trailing carriage returns removed, at most 240 bytes
  std::uint64_t line = 0;  // line number within its stream, from 1
  std::uint8_t stream = 0; // 0 standard output, 1 standard error

  friend bool operator==(const ErrorLine&, const ErrorLine&) = default;
};

inline constexpr std::size_t max_error_lines = 20;
inline constexpr std::size_t error_line_scan_bytes = 4096;
inline constexpr std::size_t error_line_text_bytes = 240;

// Tests the first 4096 bytes of one line (without its newline) for an error
// word, compared byte-wise with ASCII case folding, and appends an ErrorLine
// when one occurs.
void error_line_pick(std::string_view line, std::uint64_t line_number, std::uint8_t stream,
                     std::vector<ErrorLine>& lines);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fernquill::output_store
