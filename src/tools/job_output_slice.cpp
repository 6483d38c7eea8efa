#include "tools/job_output_slice.h"

#include "file-agent/agent_fields.h"

namespace fernquill::tools {

namespace {

// The length of the character a lead byte begins and the range its second
// byte must lie in; 0 for a byte that begins no character of two or more
// bytes.
struct LeadByte {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

LeadByte lead_byte(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {};
}

// The number of bytes at the end of `bytes` that form a valid but
// unfinished character. A lead byte is never part of an earlier sequence,
// valid or not, so a walk from the start of the slice would begin a
// sequence there too: looking at the last three bytes is enough.
std::size_t incomplete_tail(std::string_view bytes) noexcept {
  const std::size_t size = bytes.size();
  for (std::size_t tail = 1; tail <= 3 && tail <= size; ++tail) {
    const std::size_t at = size - tail;
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead >= 0x80 && lead <= 0xBF) continue;  // a continuation byte: look further back
    const LeadByte expected = lead_byte(lead);
    if (expected.length <= tail) return 0;  // ASCII, an invalid byte, or a character that fits
    unsigned char low = expected.low;
    unsigned char high = expected.high;
    for (std::size_t k = 1; k < tail; ++k) {
      const auto next = static_cast<unsigned char>(bytes[at + k]);
      if (next < low || next > high) return 0;
      low = 0x80;
      high = 0xBF;
    }
    return tail;
  }
  return 0;
}

}  // namespace

JobOutputSlice job_output_slice(std::string_view bytes) {
  JobOutputSlice slice;
  slice.held_back = incomplete_tail(bytes);
  slice.covered = bytes.size() - slice.held_back;
  slice.text = file_agent::agent_lossy_text(bytes.substr(0, slice.covered));
  return slice;
}

}  // namespace fernquill::tools
