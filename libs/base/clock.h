#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace fernquill::base {

// The program's source of time. Code that decides on deadlines, expiry or
// timestamps takes a Clock so that tests can move time by hand.
class Clock {
 public:
  using wall_time = std::chrono::system_clock::time_point;
  using mono_time = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual wall_time wall_now() const = 0;
  virtual mono_time mono_now() const = 0;

  // The process-wide real clock.
  static std::shared_ptr<const Clock> system();
};

class SystemClock final : public Clock {
 public:
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  mono_time mono_now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to; both readings advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(wall_time wall_start = wall_time{std::chrono::seconds{1'700'000'000}});

  wall_time wall_now() const override;
  mono_time mono_now() const override;

  void advance(std::chrono::nanoseconds by);
  void set_wall(wall_time at);

 private:
  mutable std::mutex mutex_;
  wall_time wall_;
  mono_time mono_;
};

}  // namespace fernquill::base
