#include "utils/swapchain/frame_limiter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace vantor::utils::swapchain {

LimiterClock LimiterClock::Steady() {
  return LimiterClock{
      [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
      },
      [](int64_t nanoseconds) { std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds)); },
  };
}

FrameRateLimiter::FrameRateLimiter(LimiterClock clock) : clock_(std::move(clock)) {}

void FrameRateLimiter::LearnMargin() {
  if (samples_.size() + 1 < kSamplesToLearn) return;
  std::vector<int64_t> sorted(samples_.begin(), samples_.end());
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  // About the 99th percentile of the overshoots, with half again on top. An
  // undershooting sleep never makes the margin negative: that would plan
  // sleeps past the frame's slot.
  const auto position = static_cast<size_t>(static_cast<double>(sorted.size() + 1) * 0.01);
  margin_ = std::max<int64_t>(0, static_cast<int64_t>(1.5 * static_cast<double>(sorted[position])));
}

void FrameRateLimiter::DecayMargin(double period) {
  ++frames_without_sleep_;
  // About once a second of frames that needed no sleep, let the margin shrink
  // while the smallest overshoot leaves room for it.
  if (static_cast<double>(frames_without_sleep_) <= static_cast<double>(target_)) return;
  frames_without_sleep_ = 0;
  if (samples_.empty()) {
    margin_ = 0;
    return;
  }
  const int64_t smallest = *std::min_element(samples_.begin(), samples_.end());
  if (period > 1.5 * static_cast<double>(smallest)) {
    margin_ = static_cast<int64_t>(static_cast<double>(margin_) * 0.9);
  }
}

void FrameRateLimiter::OnPresent() {
  if (target_ != last_target_) {
    margin_ = 0;
    samples_.clear();
    last_target_ = target_;
  }
  if (!(target_ > 0.0f)) return;

  const double period = 1e9 / static_cast<double>(target_);
  int64_t now = clock_.now();
  const double deadline = static_cast<double>(last_frame_) + period;
  const double remaining = deadline - static_cast<double>(now);
  if (remaining > 0.0) {
    const double planned = remaining - static_cast<double>(margin_);
    if (planned > 0.0) {
      const auto planned_ns = static_cast<int64_t>(planned);
      const int64_t before = now;
      clock_.sleep(planned_ns);
      now = clock_.now();
      samples_.push_back((now - before) - planned_ns);
      if (samples_.size() > kMaxSamples) samples_.pop_front();
      LearnMargin();
      frames_without_sleep_ = 0;
    } else {
      DecayMargin(period);
    }
    while (static_cast<double>(now) < deadline) now = clock_.now();
  }
  last_frame_ = now;
}

}  // namespace vantor::utils::swapchain
