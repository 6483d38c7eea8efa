#include "base/clock.h"

namespace fernquill::base {

std::shared_ptr<const Clock> Clock::system() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

ManualClock::ManualClock(wall_time wall_start) : wall_(wall_start), mono_() {}

Clock::wall_time ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::mono_time ManualClock::mono_now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<wall_time::duration>(by);
  mono_ += std::chrono::duration_cast<mono_time::duration>(by);
}

void ManualClock::set_wall(wall_time at) {
  std::lock_guard lock(mutex_);
  wall_ = at;
}

}  // namespace fernquill::base
