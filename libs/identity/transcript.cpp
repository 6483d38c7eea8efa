#include "identity/transcript.h"

#include <limits>
#include <stdexcept>

namespace fernquill::identity {

Transcript transcript_push_field(Transcript transcript, std::span<const std::uint8_t> field) {
  if (field.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a transcript field is shorter than 4 GiB");
  }
  const auto length = static_cast<std::uint32_t>(field.size());
  transcript.reserve(transcript.size() + 4 + field.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    transcript.push_back(static_cast<std::uint8_t>(length >> shift));
  }
  transcript.insert(transcript.end(), field.begin(), field.end());
  return transcript;
}

Transcript transcript_push_field(Transcript transcript, std::string_view field) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(field.data());
  return transcript_push_field(std::move(transcript), std::span<const std::uint8_t>(bytes, field.size()));
}

Transcript transcript_push_u64(Transcript transcript, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    transcript.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return transcript;
}

}  // namespace fernquill::identity
