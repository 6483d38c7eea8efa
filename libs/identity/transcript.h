#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fernquill::identity {

// A signing transcript: a byte string of length-prefixed fields that starts
// with a domain label "fernquill-<purpose>-v<N>". Every signature, digest and
// derived key is computed over one, so two different field lists can never
// produce the same bytes.
using Transcript = std::vector<std::uint8_t>;

// Appends one field: its length as a 32-bit big-endian integer, then the
// bytes. A field of 4 GiB or more is a programming error (std::length_error).
Transcript transcript_push_field(Transcript transcript, std::span<const std::uint8_t> field);
Transcript transcript_push_field(Transcript transcript, std::string_view field);

// Appends an unsigned 64-bit big-endian integer without a length prefix.
Transcript transcript_push_u64(Transcript transcript, std::uint64_t value);

}  // namespace fernquill::identity
