#include "companion/bridge/line_splitter.h"

namespace fernquill::companion {

LineSplitter::Next LineSplitter::next(std::string& line) {
  const std::size_t lf = buffer_.find('\n', scanned_);
  if (lf == std::string::npos) {
    if (discarding_ || buffer_.size() - start_ > max_) {
      discarding_ = true;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
      return Next::need_more;
    }
    scanned_ = buffer_.size();
    compact();
    return Next::need_more;
  }
  const std::size_t begin = start_;
  start_ = lf + 1;
  scanned_ = start_;
  if (discarding_) {
    discarding_ = false;
    compact();
    return Next::oversize;
  }
  std::size_t end = lf;
  if (end > begin && buffer_[end - 1] == '\r') --end;
  if (end - begin > max_) {
    compact();
    return Next::oversize;
  }
  line.assign(buffer_, begin, end - begin);
  compact();
  return Next::line;
}

std::optional<std::string> LineSplitter::finish() {
  if (discarding_ || start_ >= buffer_.size()) return std::nullopt;
  std::size_t end = buffer_.size();
  if (buffer_[end - 1] == '\r') --end;
  if (end - start_ > max_) return std::nullopt;
  std::string rest = buffer_.substr(start_, end - start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  return rest;
}

void LineSplitter::compact() {
  if (start_ == 0) return;
  if (start_ >= buffer_.size()) {
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
    return;
  }
  // Move the rest to the front only once it is the smaller part, so that
  // many short lines in one read do not copy the buffer again and again.
  if (start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
}

bool utf8_valid(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1FU;
      minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0FU;
      minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07U;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3FU);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace fernquill::companion
