#pragma once
// Shared fixture of the GPU tests: one lavapipe device for the whole binary.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "game_inputs.hpp"
#include "reference.hpp"

namespace vantor::gpu_tests {

class GpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gpu_ && error_.empty()) gpu_ = preview::GpuContext::Create(error_).release();
  }
  // Every test fails with the reason when there is no Vulkan device.
  void SetUp() override { ASSERT_NE(gpu_, nullptr) << error_; }
  preview::GpuContext& gpu() { return *gpu_; }
  static inline preview::GpuContext* gpu_ = nullptr;  // lives until the process ends
  static inline std::string error_;
};

// GPU tests that run the composites on the colour table of the game's
// default grade, built once for the binary (every suite shares it).
class GameTableTest : public GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    if (gpu_ && !table_) {
      table_ = new std::vector<float>(
          preview::BuildColourTable(*gpu_, 0, preview::DefaultGrade(), preview::DefaultInjection()));
    }
  }
  static inline std::vector<float>* table_ = nullptr;  // lives until the process ends
};

// The table the game builds before the add-on is loaded: no display scale in
// its alpha (an alpha of 1 decodes to a NaN scale), so Vanilla+ falls back to
// the game's output.
inline std::vector<float> TableWithoutDisplayScale(std::vector<float> table) {
  for (size_t i = 3; i < table.size(); i += 4) table[i] = 1.0f;
  return table;
}

// A smooth 32^3 grading table that tints and bends its input.
inline std::vector<float> MakeGradingTable(int variant) {
  std::vector<float> t(32 * 32 * 32 * 4);
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        float r = x / 31.0f, g = y / 31.0f, b = z / 31.0f;
        float* p = &t[((z * 32 + y) * 32 + x) * 4];
        p[0] = std::pow(r, 1.0f + 0.1f * variant) * (0.9f + 0.05f * variant);
        p[1] = 0.8f * g + 0.2f * (r + b) * 0.5f;
        p[2] = std::pow(b, 0.9f) * (1.0f - 0.04f * variant) + 0.02f * variant;
        p[3] = 1.0f;
      }
  return t;
}

}  // namespace vantor::gpu_tests
