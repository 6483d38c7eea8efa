#pragma once

// The part of a job's output slice that a result may show: everything up to
// the last complete character. A character cut off at the end of the slice
// is held back so that the next read, starting where this one stopped, gets
// it whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace fernquill::tools {

struct JobOutputSlice {
  std::size_t covered = 0;    // bytes of the slice the text stands for
  std::string text;           // those bytes, each invalid sequence as U+FFFD
  std::size_t held_back = 0;  // the incomplete character at the end (0 to 3 bytes)
  friend bool operator==(const JobOutputSlice&, const JobOutputSlice&) = default;
};

// Invalid bytes inside the slice are covered and shown as U+FFFD; only a
// sequence that is a valid start of a character but runs into the end of
// the slice is held back.
JobOutputSlice job_output_slice(std::string_view bytes);

}  // namespace fernquill::tools
