#pragma once
// A block of 32-bit values that one side changes now and then and other
// threads copy often, without a lock and without ever seeing a mix of two
// versions or an older version after a newer one.
//
// Publications are numbered 1, 2, ...; publication n is written into slot
// n % 2. The index word holds the number of the last whole publication, and
// each slot records the number of the publication it holds (kWriting while it
// is being written). A publication marks its slot, writes the values, records
// its number in the slot and only then moves the index to it. A reader takes
// the number from the index and accepts a copy of that number's slot only when
// the slot records that same number before and after the copy; otherwise the
// slot was taken by a later publication meanwhile and the reader starts again
// from the index. So a reader never returns a version before the index has
// moved to it, and, the index only growing, never an older one after it.
//
// Every value is an atomic word read and written relaxed (plain moves on
// x86), so neither side races with the other; nothing allocates.
#include <atomic>
#include <cstdint>
#include <cstring>

namespace vantor::utils {

class PublishedBlock {
 public:
  static constexpr uint32_t kCapacity = 128;

  constexpr PublishedBlock() = default;
  PublishedBlock(const PublishedBlock&) = delete;
  PublishedBlock& operator=(const PublishedBlock&) = delete;

  // Makes values[0..count) (count capped at kCapacity) the current version.
  // Writers may come from several threads: they take turns.
  void Publish(const float* values, uint32_t count) noexcept {
    if (count > kCapacity) count = kCapacity;
    while (writing_.exchange(true, std::memory_order_acquire)) {
    }
    const uint64_t number = published_.load(std::memory_order_relaxed) + 1;
    Slot& slot = slots_[number % 2];
    slot.publication.store(kWriting, std::memory_order_relaxed);
    // A reader that sees any value written below sees kWriting afterwards.
    std::atomic_thread_fence(std::memory_order_release);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &values[i], sizeof(bits));
      slot.words[i].store(bits, std::memory_order_relaxed);
    }
    for (uint32_t i = count; i < slot.count; ++i) slot.words[i].store(0, std::memory_order_relaxed);
    slot.count = count;
    slot.publication.store(number, std::memory_order_release);
    published_.store(number, std::memory_order_release);
    writing_.store(false, std::memory_order_release);
  }

  // Copies the first `count` values (count capped at kCapacity) of the
  // current version into `out`; values never published read as 0.
  void Read(float* out, uint32_t count) const noexcept {
    if (count > kCapacity) count = kCapacity;
    for (;;) {
      const uint64_t number = published_.load(std::memory_order_acquire);
      const Slot& slot = slots_[number % 2];
      if (slot.publication.load(std::memory_order_acquire) != number) continue;  // taken by a later one
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bits = slot.words[i].load(std::memory_order_relaxed);
        std::memcpy(&out[i], &bits, sizeof(bits));
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.publication.load(std::memory_order_relaxed) == number) return;
    }
  }

  // Number of publications so far (for tests and logs).
  uint64_t Publications() const noexcept { return published_.load(std::memory_order_acquire); }

  // Back to no publication, all values 0. Only while no other thread uses the block.
  void Clear() noexcept {
    for (Slot& slot : slots_) {
      slot.publication.store(0, std::memory_order_relaxed);
      for (auto& word : slot.words) word.store(0, std::memory_order_relaxed);
      slot.count = 0;
    }
    published_.store(0, std::memory_order_release);
  }

 private:
  // What a slot records while a publication writes it: no publication's number.
  static constexpr uint64_t kWriting = ~uint64_t{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free, "readers take no lock");

  struct Slot {
    // The publication held here; slot 0 starts as publication 0 (all zeros),
    // which slot 1 never holds.
    std::atomic<uint64_t> publication{0};
    uint32_t count = 0;  // values the last write put here; the writer's own, under `writing_`
    std::atomic<uint32_t> words[kCapacity] = {};
  };
  Slot slots_[2];
  std::atomic<uint64_t> published_{0};
  std::atomic<bool> writing_{false};
};

}  // namespace vantor::utils
