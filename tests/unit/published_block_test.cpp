// The published block: what a reader copies is always one whole publication,
// however the writer's publications and the readers' copies interleave.
#include "utils/published_block.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using vantor::utils::PublishedBlock;

TEST(PublishedBlock, ReadsTheLastPublicationAndZerosBeyondIt) {
  static PublishedBlock block;
  float out[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  block.Read(out, 4);
  for (float value : out) EXPECT_EQ(value, 0.0f);  // nothing published yet

  const float first[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  block.Publish(first, 4);
  const float second[2] = {5.0f, 6.0f};
  block.Publish(second, 2);
  block.Read(out, 4);
  EXPECT_EQ(out[0], 5.0f);
  EXPECT_EQ(out[1], 6.0f);
  EXPECT_EQ(out[2], 0.0f);  // not part of the last publication
  EXPECT_EQ(out[3], 0.0f);
  block.Publish(first, 4);  // back into the slot that held the shorter one
  block.Read(out, 4);
  EXPECT_EQ(out[3], 4.0f);
  EXPECT_EQ(block.Publications(), 3u);

  block.Clear();
  block.Read(out, 4);
  EXPECT_EQ(out[0], 0.0f);
}

// One writer publishes versions whose 19 values are all the version's number,
// as fast as it can; readers check that every copy holds one number only, and
// that no copy is older than one that any reader finished before it began (a
// version is never handed out before the block is moved to it, so a reader
// that got it cannot be followed by one that gets the version before).
TEST(PublishedBlock, ReadersNeverSeeTwoVersionsMixed) {
  static PublishedBlock block;
  block.Clear();
  constexpr uint32_t kCount = 19;
  constexpr int kReaders = 2;
  constexpr uint32_t kVersions = 1000000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> reads{0}, mixed{0}, backwards{0};
  std::atomic<uint32_t> newest_finished{0};  // the newest version any reader's copy returned
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      uint64_t n = 0;
      while (!done.load(std::memory_order_acquire)) {
        const uint32_t floor = newest_finished.load(std::memory_order_seq_cst);
        float values[kCount];
        block.Read(values, kCount);
        for (uint32_t i = 1; i < kCount; ++i) {
          if (values[i] != values[0]) {
            mixed.fetch_add(1);
            break;
          }
        }
        const auto version = static_cast<uint32_t>(values[0]);
        if (version < floor) backwards.fetch_add(1);
        uint32_t newest = newest_finished.load(std::memory_order_relaxed);
        while (version > newest && !newest_finished.compare_exchange_weak(newest, version)) {
        }
        ++n;
      }
      reads.fetch_add(n);
    });
  }
  for (uint32_t version = 1; version <= kVersions; ++version) {
    float values[kCount];
    for (float& value : values) value = static_cast<float>(version);
    block.Publish(values, kCount);
  }
  done.store(true, std::memory_order_release);
  for (auto& reader : readers) reader.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(mixed.load(), 0u) << "of " << reads.load() << " copies";
  EXPECT_EQ(backwards.load(), 0u) << "copies older than one returned before they began";
  float values[kCount];
  block.Read(values, kCount);
  EXPECT_EQ(values[kCount - 1], static_cast<float>(kVersions));
}

}  // namespace
