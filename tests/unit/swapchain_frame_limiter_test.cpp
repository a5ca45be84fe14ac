// The frame-rate limiter driven by a simulated clock: every reading of the
// clock costs a little time (a spin step), and every sleep lasts longer than
// asked by a random 0 to 2 ms, as real sleeps do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "utils/swapchain/frame_limiter.hpp"

namespace {

using vantor::utils::swapchain::FrameRateLimiter;
using vantor::utils::swapchain::LimiterClock;

constexpr int64_t kMs = 1'000'000;

struct SimulatedClock {
  int64_t time = 5'000 * kMs;
  int64_t read_cost = 2'000;  // 2 us per reading
  int64_t max_overshoot = 2 * kMs;
  int reads = 0;
  int sleeps = 0;
  std::mt19937_64 random{20240611};

  LimiterClock Make() {
    return LimiterClock{
        [this] {
          ++reads;
          const int64_t value = time;
          time += read_cost;
          return value;
        },
        [this](int64_t nanoseconds) {
          ++sleeps;
          EXPECT_GT(nanoseconds, 0);
          std::uniform_int_distribution<int64_t> overshoot(0, max_overshoot);
          time += nanoseconds + overshoot(random);
        },
    };
  }
  // The game's own work between two presents.
  void Work(int64_t nanoseconds) { time += nanoseconds; }
};

// Runs `frames` presents with random game work of 1 to 10 ms and returns the
// presents' return times.
std::vector<int64_t> RunFrames(FrameRateLimiter& limiter, SimulatedClock& clock, int frames) {
  std::uniform_int_distribution<int64_t> work(1 * kMs, 10 * kMs);
  std::vector<int64_t> returns;
  for (int i = 0; i < frames; ++i) {
    clock.Work(work(clock.random));
    limiter.OnPresent();
    returns.push_back(limiter.last_frame_time());
  }
  return returns;
}

TEST(SwapchainFrameLimiter, TargetNotAboveZeroReturnsAtOnceWithoutTouchingTheClock) {
  for (float target : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(target);
    SimulatedClock clock;
    FrameRateLimiter limiter(clock.Make());
    limiter.SetTarget(target);
    for (int i = 0; i < 5; ++i) limiter.OnPresent();
    EXPECT_EQ(clock.reads, 0);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(limiter.last_frame_time(), 0);
  }
}

TEST(SwapchainFrameLimiter, SixtyFramesPerSecondWithOversleepingClockLearnsAMarginAndHoldsThePeriod) {
  SimulatedClock clock;
  FrameRateLimiter limiter(clock.Make());
  limiter.SetTarget(60.0f);
  const double period = 1e9 / 60.0;

  // Before the margin is learned, sleeps overshoot and frames run late.
  const std::vector<int64_t> warm_up = RunFrames(limiter, clock, 100);
  EXPECT_GT(static_cast<double>(warm_up.back() - warm_up[1]) / 98.0, period * 1.01);
  // 1.5 x the 99th percentile of overshoots spread over 0..2 ms.
  EXPECT_GT(limiter.margin(), 2 * kMs);
  EXPECT_LE(limiter.margin(), 3 * kMs);

  const std::vector<int64_t> frames = RunFrames(limiter, clock, 301);
  const double mean = static_cast<double>(frames.back() - frames.front()) / 300.0;
  EXPECT_NEAR(mean, period, period * 0.01);
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto frame = static_cast<double>(frames[i] - frames[i - 1]);
    ASSERT_GE(frame, period) << "frame " << i;
    ASSERT_LT(frame, period * 1.01) << "frame " << i;
  }
  EXPECT_GT(limiter.margin(), 2 * kMs);
  EXPECT_EQ(limiter.sample_count(), 400u);
}

TEST(SwapchainFrameLimiter, SamplesAreCappedAndATargetChangeForgetsWhatWasLearned) {
  SimulatedClock clock;
  FrameRateLimiter limiter(clock.Make());
  limiter.SetTarget(60.0f);
  RunFrames(limiter, clock, 1100);
  EXPECT_EQ(limiter.sample_count(), FrameRateLimiter::kMaxSamples);
  EXPECT_GT(limiter.margin(), 0);

  limiter.SetTarget(30.0f);
  // The first present at the new target starts without margin or samples: it
  // sleeps the whole remaining time and keeps one new sample.
  clock.Work(1 * kMs);
  limiter.OnPresent();
  EXPECT_EQ(limiter.margin(), 0);
  EXPECT_EQ(limiter.sample_count(), 1u);

  // Turning the limiter off and on again also starts over.
  RunFrames(limiter, clock, 150);
  ASSERT_GT(limiter.margin(), 0);
  limiter.SetTarget(0.0f);
  limiter.OnPresent();
  EXPECT_EQ(limiter.margin(), 0);
  EXPECT_EQ(limiter.sample_count(), 0u);
}

TEST(SwapchainFrameLimiter, MarginShrinksAfterASecondOfFramesThatNeededNoSleep) {
  SimulatedClock clock;
  FrameRateLimiter limiter(clock.Make());
  limiter.SetTarget(60.0f);
  const auto period = static_cast<int64_t>(1e9 / 60.0);
  RunFrames(limiter, clock, 150);
  const int64_t learned = limiter.margin();
  ASSERT_GT(learned, 1 * kMs);

  // The game now leaves only 1 ms before each slot: less than the margin, so
  // the limiter only spins.
  const int sleeps_before = clock.sleeps;
  for (int i = 0; i < 60; ++i) {
    clock.time = limiter.last_frame_time() + period - 1 * kMs;
    limiter.OnPresent();
  }
  EXPECT_EQ(clock.sleeps, sleeps_before);
  EXPECT_EQ(limiter.frames_without_sleep(), 60u);
  EXPECT_EQ(limiter.margin(), learned);

  clock.time = limiter.last_frame_time() + period - 1 * kMs;
  limiter.OnPresent();
  EXPECT_EQ(limiter.frames_without_sleep(), 0u);
  EXPECT_EQ(limiter.margin(), static_cast<int64_t>(static_cast<double>(learned) * 0.9));

  // A frame that sleeps again resets the count.
  for (int i = 0; i < 10; ++i) {
    clock.time = limiter.last_frame_time() + period - 1 * kMs;
    limiter.OnPresent();
  }
  clock.Work(1 * kMs);
  clock.time = limiter.last_frame_time() + 2 * kMs;
  limiter.OnPresent();
  EXPECT_EQ(limiter.frames_without_sleep(), 0u);
}

TEST(SwapchainFrameLimiter, LateFrameNeitherSleepsNorSpinsAndStartsTheNextSlotFromNow) {
  SimulatedClock clock;
  FrameRateLimiter limiter(clock.Make());
  limiter.SetTarget(60.0f);
  RunFrames(limiter, clock, 3);
  const int sleeps = clock.sleeps;
  clock.Work(40 * kMs);
  const int64_t arrival = clock.time;
  limiter.OnPresent();
  EXPECT_EQ(clock.sleeps, sleeps);
  EXPECT_EQ(limiter.last_frame_time(), arrival);
  EXPECT_EQ(clock.time, arrival + clock.read_cost);  // one reading, no spin
}

}  // namespace
