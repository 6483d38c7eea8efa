#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace fernquill::confirmation {

// The sealed state of a multi-round request: "rs1", the payload and the tag,
// each in unpadded base64url, joined by ".". The payload is an 8-byte
// big-endian expiry in Unix milliseconds (0: none) followed by the body; the
// tag is HMAC-SHA256 over a fixed domain label, the binding's length (u64),
// the binding and the payload. The client only stores and returns the text.

// Why a sealed text did not open.
class RequestStateError : public base::Error {
 public:
  enum class Reason { expired, invalid };
  RequestStateError(Reason reason, std::string message);
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

// Seals `body` for `lifetime` from `now` (a zero lifetime seals without expiry).
std::string request_state_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> binding,
                               std::string_view body, std::chrono::seconds lifetime, base::Clock::wall_time now);

// Opens a sealed text and returns its body. Throws RequestStateError:
// expired when the expiry lies before `now`, invalid for anything else
// (malformed text, bad encoding, a tag that does not match this key and
// binding, a payload shorter than 8 bytes).
std::string request_state_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> binding,
                               std::string_view sealed, base::Clock::wall_time now);

// Unpadded base64url (RFC 4648 section 5 without "=").
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Nothing for characters outside the alphabet, padding, a length of 1 mod 4
// or non-zero trailing bits.
bool base64url_decode(std::string_view text, std::string& out);

}  // namespace fernquill::confirmation
