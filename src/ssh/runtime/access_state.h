#pragma once

// Whether a runtime may still open SSH connections: the device access gate,
// shared by a runtime and every instance derived from it, and the caller
// access cell of one instance.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernquill::ssh {

// The state of the device gate, and the reason a teardown closes work.
enum class AccessState : std::uint8_t {
  Active,
  Revoked,
  Frozen,
  LeaseExpired,
  IdentityLocked,
  CatalogChanged,
};

// The device-wide access state. `restricted` and `lease_expired` are read
// without the mutex, so the common path of an access check takes no lock.
class DeviceAccessGate {
 public:
  DeviceAccessGate() = default;
  DeviceAccessGate(const DeviceAccessGate&) = delete;
  DeviceAccessGate& operator=(const DeviceAccessGate&) = delete;

  // Passes or throws the refusal for `name` (see the .cpp for the texts).
  void check(std::string_view name) const;

  bool restricted() const noexcept { return restricted_.load(std::memory_order_acquire); }
  bool lease_expired() const noexcept { return lease_expired_.load(std::memory_order_acquire); }
  AccessState state() const;
  // The servers being disconnected with their counts; for diagnostics.
  std::map<std::string, std::uint64_t> disconnecting() const;

  // The whole device closes for new work; stays until set_active().
  void mark_device(AccessState reason);
  // The center renewed the lease or an unlock completed: state active, lease
  // flag clear, restriction recomputed from the servers being disconnected.
  void set_active();
  void set_lease_expired(bool expired) noexcept { lease_expired_.store(expired, std::memory_order_release); }

 private:
  friend class DisconnectingServersGuard;
  void recompute_restricted_locked() noexcept;

  mutable std::mutex mutex_;
  AccessState state_ = AccessState::Active;
  std::map<std::string, std::uint64_t, std::less<>> disconnecting_;
  std::atomic<bool> restricted_{false};
  std::atomic<bool> lease_expired_{false};
};

// Refuses `name` when the gate does: passes when active and the lower-cased
// name is not being disconnected.
void device_access_gate_check(const DeviceAccessGate& gate, std::string_view name);

// Keeps a set of servers refused while one teardown runs. Counted, so that
// overlapping teardowns of one server keep it refused until the last ends.
class DisconnectingServersGuard {
 public:
  // `names` are expected normalised (lower-cased, sorted, without repeats).
  DisconnectingServersGuard(std::shared_ptr<DeviceAccessGate> gate, std::vector<std::string> names);
  ~DisconnectingServersGuard();
  DisconnectingServersGuard(const DisconnectingServersGuard&) = delete;
  DisconnectingServersGuard& operator=(const DisconnectingServersGuard&) = delete;

 private:
  std::shared_ptr<DeviceAccessGate> gate_;
  std::vector<std::string> names_;
};

// The closing reason of one caller: set once, never cleared.
class CallerAccessCell {
 public:
  CallerAccessCell() = default;
  CallerAccessCell(const CallerAccessCell&) = delete;
  CallerAccessCell& operator=(const CallerAccessCell&) = delete;

  // True when this call set the reason; a later fill keeps the first one.
  bool fill(AccessState reason) noexcept;
  std::optional<AccessState> reason() const noexcept;

 private:
  static constexpr std::uint8_t kEmpty = 0xff;
  std::atomic<std::uint8_t> value_{kEmpty};
};

// Throws the refusal of a filled caller cell; passes an empty one.
void caller_cell_check(const CallerAccessCell& cell);

}  // namespace fernquill::ssh
