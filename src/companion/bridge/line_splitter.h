#pragma once

// Cuts a byte stream into LF-terminated lines of bounded length. A CR before
// the LF is removed. A line longer than the bound is skipped (its bytes are
// dropped as they arrive, so nothing unbounded is buffered) and reported
// once its LF is seen.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fernquill::companion {

class LineSplitter {
 public:
  enum class Next { line, oversize, need_more };

  explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete line into `line`, an oversize line skipped, or the
  // need for more bytes.
  Next next(std::string& line);

  // At the end of the stream: the unterminated rest, when there is one and
  // it is not part of an oversize line.
  std::optional<std::string> finish();

 private:
  void compact();

  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes known to hold no LF
  bool discarding_ = false;  // inside an oversize line
  std::size_t max_;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool utf8_valid(std::string_view text) noexcept;

}  // namespace fernquill::companion
