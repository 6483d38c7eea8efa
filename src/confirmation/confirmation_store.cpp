#include "confirmation/confirmation_store.h"

#include <algorithm>
#include <utility>

#include "base/error.h"
#include "base/uuid.h"
#include "confirmation/confirmation_error.h"
#include "confirmation/random_bytes.h"

namespace fernquill::confirmation {
namespace {

template <typename Map, typename Keep>
void prune_map(Map& map, Keep keep) {
  for (auto it = map.begin(); it != map.end();) {
    auto& queue = it->second;
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const auto& e) { return !keep(e); }), queue.end());
    if (queue.empty()) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

ConfirmationStore::ConfirmationStore(std::shared_ptr<const base::Clock> clock, RandomFill random)
    : clock_(std::move(clock)), random_(random ? std::move(random) : RandomFill(fill_random)) {}

std::shared_ptr<const ConfirmationKeys> ConfirmationStore::keys() {
  std::lock_guard lock(keys_mutex_);
  if (keys_) return keys_;
  auto made = std::make_shared<ConfirmationKeys>();
  made->signing = base::SecretBytes(32);
  made->credential = base::SecretBytes(32);
  base::with_context("confirmation signing key is unavailable", [&] { random_(made->signing.mutable_bytes()); });
  base::with_context("confirmation credential key is unavailable",
                     [&] { random_(made->credential.mutable_bytes()); });
  keys_ = std::move(made);
  return keys_;
}

ConfirmationId ConfirmationStore::new_id() {
  ConfirmationId id{};
  random_(id);
  base::uuid_v4_mark(id);
  return id;
}

void ConfirmationStore::prune_locked(base::Clock::mono_time mono_now, base::Clock::wall_time wall_now) {
  prune_map(pending_, [&](const Pending& e) { return e.mono_deadline > mono_now; });
  prune_map(used_, [&](const Used& e) { return e.mono_deadline > mono_now || e.wall_retention > wall_now; });
}

std::size_t ConfirmationStore::stored_locked() const {
  std::size_t count = 0;
  for (const auto& [owner, queue] : pending_) count += queue.size();
  for (const auto& [owner, queue] : used_) count += queue.size();
  return count;
}

std::size_t ConfirmationStore::stored() const {
  std::lock_guard lock(mutex_);
  return stored_locked();
}

ConfirmationId ConfirmationStore::admit(const ConfirmationOwner& owner, const PlanDigest& digest,
                                        std::chrono::seconds lifetime) {
  // The id is drawn before the lock: the random source may block briefly.
  const ConfirmationId id = new_id();
  std::lock_guard lock(mutex_);
  const auto mono_now = clock_->mono_now();
  const auto wall_now = clock_->wall_now();
  prune_locked(mono_now, wall_now);
  if (stored_locked() >= max_entries) throw ConfirmationError::capacity();
  auto& queue = pending_[owner];
  while (queue.size() >= max_per_owner) queue.pop_front();
  queue.push_back(Pending{digest, id, mono_now + lifetime, wall_now + lifetime});
  return id;
}

void ConfirmationStore::redeem(const ConfirmationOwner& owner, const PlanDigest& digest, const ConfirmationId& id,
                               bool accepted) {
  std::lock_guard lock(mutex_);
  if (auto used = used_.find(owner); used != used_.end()) {
    const auto& records = used->second;
    if (std::any_of(records.begin(), records.end(), [&](const Used& u) { return u.id == id; })) {
      throw ConfirmationError::already_used();
    }
  }
  auto queue_it = pending_.find(owner);
  if (queue_it == pending_.end()) throw ConfirmationError::evicted();
  auto& queue = queue_it->second;
  auto entry = std::find_if(queue.begin(), queue.end(), [&](const Pending& p) { return p.id == id; });
  if (entry == queue.end()) throw ConfirmationError::evicted();
  if (entry->digest != digest) throw ConfirmationError::plan_changed();
  const Pending taken = *entry;
  queue.erase(entry);
  if (queue.empty()) pending_.erase(queue_it);
  if (clock_->mono_now() >= taken.mono_deadline) throw ConfirmationError::expired();
  if (!accepted) throw ConfirmationError::host_declined();
  auto& used = used_[owner];
  while (used.size() >= max_per_owner) used.pop_front();
  used.push_back(Used{taken.id, taken.mono_deadline, taken.wall_deadline + used_retention});
}

void ConfirmationStore::remove(const ConfirmationOwner& owner, const ConfirmationId& id) {
  std::lock_guard lock(mutex_);
  auto queue_it = pending_.find(owner);
  if (queue_it == pending_.end()) return;
  auto& queue = queue_it->second;
  queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const Pending& p) { return p.id == id; }),
              queue.end());
  if (queue.empty()) pending_.erase(queue_it);
}

}  // namespace fernquill::confirmation
