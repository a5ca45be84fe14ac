#pragma once
// Frame-rate limiter run before each present: it sleeps for the bulk of the
// wait and spins on the clock for the rest. How much to leave to the spin (the
// margin) is learned from how far the system's sleeps overshoot.
//
// The clock and the sleep are injectable so that tests can drive the limiter
// with a simulated clock; by default they are the steady clock and the
// thread sleep.
#include <cstdint>
#include <deque>
#include <functional>

namespace vantor::utils::swapchain {

struct LimiterClock {
  // Nanoseconds of a steady clock.
  std::function<int64_t()> now;
  // Sleeps for about the given nanoseconds (real sleeps may last longer).
  std::function<void(int64_t)> sleep;

  static LimiterClock Steady();
};

class FrameRateLimiter {
 public:
  static constexpr size_t kMaxSamples = 999;
  // Samples needed (with the next one) before the margin is learned.
  static constexpr size_t kSamplesToLearn = 100;

  explicit FrameRateLimiter(LimiterClock clock = LimiterClock::Steady());

  // Frames per second; 0 (or anything not above 0) turns the limiter off.
  void SetTarget(float frames_per_second) { target_ = frames_per_second; }
  float target() const { return target_; }

  // Runs once per present: returns when the frame's time slot has come.
  void OnPresent();

  int64_t margin() const { return margin_; }
  int64_t last_frame_time() const { return last_frame_; }
  size_t sample_count() const { return samples_.size(); }
  uint32_t frames_without_sleep() const { return frames_without_sleep_; }

 private:
  void LearnMargin();
  void DecayMargin(double period);

  LimiterClock clock_;
  float target_ = 0.0f;
  float last_target_ = 0.0f;
  int64_t last_frame_ = 0;
  int64_t margin_ = 0;
  uint32_t frames_without_sleep_ = 0;
  std::deque<int64_t> samples_;  // real minus planned sleep, oldest first
};

}  // namespace vantor::utils::swapchain
