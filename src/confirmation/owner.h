#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace fernquill::confirmation {

using ClientId = std::array<std::uint8_t, 16>;

// Whom a confirmation belongs to: the calling client's identifier, or nobody
// in particular (absent). An absent owner and one of sixteen zero bytes are
// different owners.
struct ConfirmationOwner {
  std::optional<ClientId> id;

  friend bool operator==(const ConfirmationOwner&, const ConfirmationOwner&) = default;
};

struct ConfirmationOwnerHash {
  std::size_t operator()(const ConfirmationOwner& owner) const noexcept {
    if (!owner.id) return 0x9e3779b97f4a7c15ULL;
    std::size_t h = 1469598103934665603ULL;
    for (std::uint8_t b : *owner.id) h = (h ^ b) * 1099511628211ULL;
    return h;
  }
};

}  // namespace fernquill::confirmation
