#pragma once

// How many channels one pooled connection may hold at once. Session slots
// start at 8 and are lowered when the server refuses a session channel while
// others are open (it allows fewer than we assumed); a new session installs
// a fresh counter. Direct-tcpip slots are fixed at 64.

#include <cstddef>
#include <mutex>

#include "async/semaphore.h"

namespace fernquill::ssh {

class ChannelBudget {
 public:
  static constexpr std::size_t kSessionSlots = 8;
  static constexpr std::size_t kDirectSlots = 64;

  ChannelBudget();

  // The current session counter (copies share it).
  async::AsyncSemaphore session_slots();
  async::AsyncSemaphore direct_slots() const { return direct_; }
  std::size_t limit();

  // A fresh counter of 8 slots, for a newly installed session. Slots of the
  // old counter go back to it and no longer count.
  void reset();

  // Learns from a refused session open holding `refused`: true when the
  // budget was lowered (the slot is consumed), false when the slot was
  // released (no other channel held, or a new session came meanwhile).
  bool lower(async::AsyncSemaphore::Permit refused);

 private:
  std::mutex mutex_;
  async::AsyncSemaphore session_;
  std::size_t limit_ = kSessionSlots;
  async::AsyncSemaphore direct_;
};

}  // namespace fernquill::ssh
