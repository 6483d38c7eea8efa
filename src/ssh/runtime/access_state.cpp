#include "ssh/runtime/access_state.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"

namespace fernquill::ssh {

void DeviceAccessGate::check(std::string_view name) const {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case AccessState::Active:
      if (disconnecting_.empty()) return;
      if (disconnecting_.find(base::ascii_lower(name)) != disconnecting_.end()) {
        throw base::Error(fmt::format("server {} is being disconnected because its access changed", name),
                          base::ErrorKind::permission_denied);
      }
      return;
    case AccessState::Frozen:
      throw base::Error("this device's access is frozen; wait for a center administrator to unfreeze it",
                        base::ErrorKind::permission_denied);
    case AccessState::LeaseExpired:
      throw base::Error("this device's lease expired", base::ErrorKind::permission_denied);
    case AccessState::IdentityLocked:
      throw base::Error("this device's identity is locked", base::ErrorKind::permission_denied);
    default:
      throw base::Error("this device's access was revoked", base::ErrorKind::permission_denied);
  }
}

AccessState DeviceAccessGate::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::map<std::string, std::uint64_t> DeviceAccessGate::disconnecting() const {
  std::lock_guard lock(mutex_);
  return {disconnecting_.begin(), disconnecting_.end()};
}

void DeviceAccessGate::mark_device(AccessState reason) {
  std::lock_guard lock(mutex_);
  state_ = reason;
  restricted_.store(true, std::memory_order_release);
}

void DeviceAccessGate::set_active() {
  std::lock_guard lock(mutex_);
  state_ = AccessState::Active;
  lease_expired_.store(false, std::memory_order_release);
  recompute_restricted_locked();
}

void DeviceAccessGate::recompute_restricted_locked() noexcept {
  restricted_.store(state_ != AccessState::Active || !disconnecting_.empty(), std::memory_order_release);
}

void device_access_gate_check(const DeviceAccessGate& gate, std::string_view name) { gate.check(name); }

DisconnectingServersGuard::DisconnectingServersGuard(std::shared_ptr<DeviceAccessGate> gate,
                                                     std::vector<std::string> names)
    : gate_(std::move(gate)), names_(std::move(names)) {
  std::lock_guard lock(gate_->mutex_);
  for (const auto& name : names_) ++gate_->disconnecting_[name];
  gate_->recompute_restricted_locked();
}

DisconnectingServersGuard::~DisconnectingServersGuard() {
  std::lock_guard lock(gate_->mutex_);
  for (const auto& name : names_) {
    auto it = gate_->disconnecting_.find(name);
    if (it == gate_->disconnecting_.end()) continue;
    if (--it->second == 0) gate_->disconnecting_.erase(it);
  }
  gate_->recompute_restricted_locked();
}

bool CallerAccessCell::fill(AccessState reason) noexcept {
  std::uint8_t expected = kEmpty;
  return value_.compare_exchange_strong(expected, static_cast<std::uint8_t>(reason), std::memory_order_acq_rel);
}

std::optional<AccessState> CallerAccessCell::reason() const noexcept {
  const std::uint8_t value = value_.load(std::memory_order_acquire);
  if (value == kEmpty) return std::nullopt;
  return static_cast<AccessState>(value);
}

void caller_cell_check(const CallerAccessCell& cell) {
  const auto reason = cell.reason();
  if (!reason) return;
  switch (*reason) {
    case AccessState::Frozen:
      throw base::Error("this caller's access is frozen; wait for a center administrator to unfreeze it",
                        base::ErrorKind::permission_denied);
    case AccessState::Revoked:
      throw base::Error("this caller's access was revoked", base::ErrorKind::permission_denied);
    default:
      throw base::Error("this caller's connections were closed; send the request again",
                        base::ErrorKind::permission_denied);
  }
}

}  // namespace fernquill::ssh
