#include "ssh/channel/channel_budget.h"

#include <algorithm>

#include "base/log.h"

namespace fernquill::ssh {

ChannelBudget::ChannelBudget() : session_(kSessionSlots), direct_(kDirectSlots) {}

async::AsyncSemaphore ChannelBudget::session_slots() {
  std::lock_guard lock(mutex_);
  return session_;
}

std::size_t ChannelBudget::limit() {
  std::lock_guard lock(mutex_);
  return limit_;
}

void ChannelBudget::reset() {
  std::lock_guard lock(mutex_);
  session_ = async::AsyncSemaphore(kSessionSlots);
  limit_ = kSessionSlots;
}

bool ChannelBudget::lower(async::AsyncSemaphore::Permit refused) {
  std::lock_guard lock(mutex_);
  if (!refused.belongs_to(session_)) return false;  // released to its own counter
  // Slots held by the connection's other channels, open or being opened.
  const std::size_t held = session_.in_use();
  const std::size_t others = held > 0 ? held - 1 : 0;
  const std::size_t lowered = std::min(limit_, others);
  if (lowered == 0 || lowered >= limit_) return false;
  limit_ = lowered;
  refused.forget();
  session_.set_capacity(lowered);
  log::debug("fernquill::ssh::channel", "SSH server refused a session channel; lowered the session budget",
             {{"limit", lowered}});
  return true;
}

}  // namespace fernquill::ssh
