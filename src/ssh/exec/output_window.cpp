#include "ssh/exec/output_window.h"

#include <algorithm>
#include <limits>

namespace fernquill::ssh {

namespace {

constexpr std::size_t kMessageLimit = 2048;

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The length of the sequence a lead byte starts (1 for ASCII and for bytes
// that cannot lead).
std::size_t sequence_length(unsigned char byte) {
  if ((byte & 0xE0U) == 0xC0U) return 2;
  if ((byte & 0xF0U) == 0xE0U) return 3;
  if ((byte & 0xF8U) == 0xF0U) return 4;
  return 1;
}

std::size_t to_size(std::uint64_t value) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
}

}  // namespace

void OutputWindow::push(std::string_view bytes) {
  total_ += bytes.size();
  if (!overflow_) {
    const std::uint64_t sum = head_limit_ > std::numeric_limits<std::uint64_t>::max() - tail_limit_
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : head_limit_ + tail_limit_;
    const std::size_t room = to_size(sum - std::min<std::uint64_t>(sum, head_.size()));
    const std::size_t taken = std::min(room, bytes.size());
    head_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (bytes.empty()) return;
    // First overflow: what the head holds beyond its limit starts the tail.
    overflow_ = true;
    const std::size_t head_limit = to_size(head_limit_);
    if (head_.size() > head_limit) {
      const std::string beyond = head_.substr(head_limit);
      head_.resize(head_limit);
      head_.shrink_to_fit();
      push_tail(beyond);
    }
  }
  push_tail(bytes);
}

// Invariant: either the ring is linear (ring_start_ 0, fewer than tail_limit
// bytes) or it is full (exactly tail_limit bytes, the oldest at ring_start_).
void OutputWindow::push_tail(std::string_view bytes) {
  const std::size_t limit = to_size(tail_limit_);
  if (limit == 0 || bytes.empty()) return;
  if (bytes.size() >= limit) {
    ring_.assign(bytes.substr(bytes.size() - limit));
    ring_start_ = 0;
    return;
  }
  if (ring_.size() < limit) {
    const std::size_t keep = limit - bytes.size();
    if (ring_.size() > keep) ring_.erase(0, ring_.size() - keep);
    ring_.append(bytes);
    return;
  }
  // Full ring: the new bytes overwrite the oldest.
  std::size_t at = ring_start_;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), limit - at);
    ring_.replace(at, n, bytes.substr(0, n));
    bytes.remove_prefix(n);
    at = (at + n) % limit;
  }
  ring_start_ = at;
}

StreamOutput OutputWindow::finish() {
  StreamOutput out;
  out.total = total_;
  out.head = std::move(head_);
  if (ring_start_ == 0) {
    out.tail = std::move(ring_);
  } else {
    out.tail.reserve(ring_.size());
    out.tail.append(ring_, ring_start_, std::string::npos);
    out.tail.append(ring_, 0, ring_start_);
  }
  if (overflow_) {
    // An unfinished character at the end of the head.
    for (std::size_t back = 1; back <= 3 && back <= out.head.size(); ++back) {
      const auto byte = static_cast<unsigned char>(out.head[out.head.size() - back]);
      if (is_continuation(byte)) continue;
      if (sequence_length(byte) > back) out.head.resize(out.head.size() - back);
      break;
    }
    // Continuation bytes whose lead byte was dropped.
    std::size_t skip = 0;
    while (skip < 3 && skip < out.tail.size() && is_continuation(static_cast<unsigned char>(out.tail[skip]))) ++skip;
    out.tail.erase(0, skip);
  }
  head_.clear();
  ring_.clear();
  ring_start_ = 0;
  total_ = 0;
  overflow_ = false;
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

void pump_note_append(std::string& message, std::string_view note) {
  if (message.empty()) {
    message.assign(note);
  } else {
    message.append("; ");
    message.append(note);
  }
  message.resize(utf8_prefix(message, kMessageLimit).size());
}

}  // namespace fernquill::ssh
