#pragma once

// The bounded view of one output stream: the first `head_limit` bytes and the
// last `tail_limit` bytes, with the count of every byte received. Memory per
// stream stays within head + tail however much the command prints.

#include <cstdint>
#include <string>
#include <string_view>

namespace fernquill::ssh {

// What a finished window gives: head, tail and the total received.
struct StreamOutput {
  std::string head;
  std::string tail;
  std::uint64_t total = 0;

  // Whether bytes were left out between head and tail.
  bool truncated() const noexcept { return head.size() + tail.size() != total; }
  friend bool operator==(const StreamOutput&, const StreamOutput&) = default;
};

class OutputWindow {
 public:
  OutputWindow() = default;
  OutputWindow(std::uint64_t head_limit, std::uint64_t tail_limit) : head_limit_(head_limit), tail_limit_(tail_limit) {}

  // Appends received bytes (output_window_push).
  void push(std::string_view bytes);
  // Makes the tail contiguous and, after an overflow, cuts an unfinished
  // UTF-8 character at the end of the head and stray continuation bytes at
  // the start of the tail (output_window_finish). The window is left empty.
  StreamOutput finish();

  std::uint64_t total() const noexcept { return total_; }
  bool overflowed() const noexcept { return overflow_; }
  std::uint64_t head_limit() const noexcept { return head_limit_; }
  std::uint64_t tail_limit() const noexcept { return tail_limit_; }

 private:
  void push_tail(std::string_view bytes);

  std::string head_;
  // The tail ring: `ring_` holds at most tail_limit bytes, the oldest at
  // `ring_start_`.
  std::string ring_;
  std::size_t ring_start_ = 0;
  std::uint64_t head_limit_ = 0;
  std::uint64_t tail_limit_ = 0;
  std::uint64_t total_ = 0;
  bool overflow_ = false;
};

// Appends a cleanup note to an outcome message: "; " between notes, and the
// whole cut to at most 2048 bytes at a UTF-8 character boundary
// (pump_note_append).
void pump_note_append(std::string& message, std::string_view note);

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace fernquill::ssh
