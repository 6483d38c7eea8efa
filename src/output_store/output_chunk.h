#pragma once

#include <cstdint>
#include <string>

namespace fernquill::output_store {

// One received output message of a command: its stream (0 standard output,
// 1 standard error) and its bytes.
struct OutputChunk {
  std::uint8_t stream = 0;
  std::string bytes;
};

}  // namespace fernquill::output_store
