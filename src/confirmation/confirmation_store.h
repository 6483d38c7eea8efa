#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "base/clock.h"
#include "base/secret.h"
#include "confirmation/owner.h"

namespace fernquill::confirmation {

using PlanDigest = std::array<std::uint8_t, 32>;
// A version 4 UUID in its 16 bytes.
using ConfirmationId = std::array<std::uint8_t, 16>;

// Two process-wide secrets made at first use and kept in memory only: the
// signing key of sealed request states and copy plan tokens, and the key of
// the credential fingerprints folded into execution plan digests.
struct ConfirmationKeys {
  base::SecretBytes signing;
  base::SecretBytes credential;
};

using RandomFill = std::function<void(std::span<std::uint8_t>)>;

inline constexpr std::chrono::seconds elicitation_lifetime{300};
inline constexpr std::chrono::seconds input_required_lifetime{600};

// Pending confirmations per owner and a memory of recently used ones, so that
// one answer of the user starts at most one run, only for the owner that was
// asked, and only for a short while. One lock guards everything; it is held
// only inside the operations, which never wait on anything else.
class ConfirmationStore {
 public:
  static constexpr std::size_t max_entries = 8192;
  static constexpr std::size_t max_per_owner = 32;
  static constexpr std::chrono::seconds used_retention{60};

  explicit ConfirmationStore(std::shared_ptr<const base::Clock> clock = base::Clock::system(),
                             RandomFill random = {});
  ConfirmationStore(const ConfirmationStore&) = delete;
  ConfirmationStore& operator=(const ConfirmationStore&) = delete;

  // The keys, made on the first call. A failure is not remembered: the next
  // call tries again. Throws "confirmation signing key is unavailable" or
  // "confirmation credential key is unavailable" over the system error.
  std::shared_ptr<const ConfirmationKeys> keys();

  // Prunes, then records a new pending confirmation and returns its id.
  // Throws ConfirmationError confirmation_capacity when the store is full.
  ConfirmationId admit(const ConfirmationOwner& owner, const PlanDigest& digest, std::chrono::seconds lifetime);

  // Takes a pending confirmation; succeeds only for an accepted, unexpired
  // entry of this owner with this digest. Throws ConfirmationError.
  void redeem(const ConfirmationOwner& owner, const PlanDigest& digest, const ConfirmationId& id, bool accepted);

  // Drops the pending entry, if any.
  void remove(const ConfirmationOwner& owner, const ConfirmationId& id);

  // Pending entries plus used records, as the capacity counts them.
  std::size_t stored() const;

  const base::Clock& clock() const noexcept { return *clock_; }

 private:
  struct Pending {
    PlanDigest digest;
    ConfirmationId id;
    base::Clock::mono_time mono_deadline;
    base::Clock::wall_time wall_deadline;
  };
  struct Used {
    ConfirmationId id;
    base::Clock::mono_time mono_deadline;
    base::Clock::wall_time wall_retention;
  };
  template <typename T>
  using OwnerMap = std::unordered_map<ConfirmationOwner, std::deque<T>, ConfirmationOwnerHash>;

  void prune_locked(base::Clock::mono_time mono_now, base::Clock::wall_time wall_now);
  std::size_t stored_locked() const;
  ConfirmationId new_id();

  std::shared_ptr<const base::Clock> clock_;
  RandomFill random_;

  mutable std::mutex mutex_;
  OwnerMap<Pending> pending_;
  OwnerMap<Used> used_;

  std::mutex keys_mutex_;
  std::shared_ptr<const ConfirmationKeys> keys_;
};

// The operations under the names the rest of the program uses.
inline std::shared_ptr<const ConfirmationKeys> confirmation_keys_get(ConfirmationStore& store) {
  return store.keys();
}
inline ConfirmationId confirmation_store_admit(ConfirmationStore& store, const ConfirmationOwner& owner,
                                               const PlanDigest& digest, std::chrono::seconds lifetime) {
  return store.admit(owner, digest, lifetime);
}
inline void confirmation_store_redeem(ConfirmationStore& store, const ConfirmationOwner& owner,
                                      const PlanDigest& digest, const ConfirmationId& id, bool accepted) {
  store.redeem(owner, digest, id, accepted);
}
inline void confirmation_store_remove(ConfirmationStore& store, const ConfirmationOwner& owner,
                                      const ConfirmationId& id) {
  store.remove(owner, id);
}

// Removes a pending confirmation when it goes out of scope, unless released.
class ConfirmationRemovalGuard {
 public:
  ConfirmationRemovalGuard(ConfirmationStore& store, ConfirmationOwner owner, ConfirmationId id)
      : store_(&store), owner_(std::move(owner)), id_(id) {}
  ~ConfirmationRemovalGuard() {
    if (store_ != nullptr) store_->remove(owner_, id_);
  }
  ConfirmationRemovalGuard(const ConfirmationRemovalGuard&) = delete;
  ConfirmationRemovalGuard& operator=(const ConfirmationRemovalGuard&) = delete;

  void release() noexcept { store_ = nullptr; }

 private:
  ConfirmationStore* store_;
  ConfirmationOwner owner_;
  ConfirmationId id_;
};

}  // namespace fernquill::confirmation
