#pragma once

// The release-activation gate: a tool operation holds a shared lock on
// "activation.lock" in the installed-release directory while it runs, so
// that a release is never activated under it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.h"

namespace fernquill::tools {

inline constexpr std::string_view kActivationLockName = "activation.lock";
inline constexpr std::string_view kActivationRunningMessage =
    "release activation is still running; this operation was not started";

// A shared hold on the activation lock; released (unlocked and closed) when
// the object goes away. An empty hold holds nothing.
class ActivationHold {
 public:
  ActivationHold() = default;
  explicit ActivationHold(base::UniqueFd fd) : fd_(std::move(fd)) {}
  ActivationHold(ActivationHold&&) noexcept = default;
  ActivationHold& operator=(ActivationHold&&) noexcept;
  ~ActivationHold();

  bool holds() const noexcept { return fd_.valid(); }
  void release() noexcept;

 private:
  base::UniqueFd fd_;
};

struct ActivationGateTiming {
  std::chrono::milliseconds retry = std::chrono::milliseconds(25);
  std::chrono::milliseconds limit = std::chrono::seconds(30);
};

// Admits at once without a hold when `installed_release_dir` is absent or
// `label` is "ssh_connection_status" or "ssh_list_servers". Otherwise takes
// a shared, non-blocking lock on the activation lock file, retrying while a
// release activation holds it; after `limit` fails with "release activation
// is still running; this operation was not started". Other failures carry
// the context "entering updater operation gate".
boost::asio::awaitable<ActivationHold> update_gate_enter_operation(
    std::optional<std::filesystem::path> installed_release_dir, std::string_view label,
    ActivationGateTiming timing = {});

}  // namespace fernquill::tools
