#pragma once
// A block of 32-bit values that one side changes now and then and other
// threads copy often, without a lock and without ever seeing a mix of two
// versions. Two slots and the index of the last whole one: a publication
// writes the other slot and then moves the index to it, so a reader that
// starts meanwhile copies the whole previous version. Each slot carries a
// sequence number (odd while it is written) that a reader checks before and
// after its copy; a copy that overlapped a write of its slot (two publications
// during one copy) is taken again from the slot the index names now.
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
    const uint32_t next = current_.load(std::memory_order_relaxed) ^ 1u;
    Slot& slot = slots_[next];
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);  // odd: being written
    std::atomic_thread_fence(std::memory_order_release);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &values[i], sizeof(bits));
      slot.words[i].store(bits, std::memory_order_relaxed);
    }
    for (uint32_t i = count; i < slot.count; ++i) slot.words[i].store(0, std::memory_order_relaxed);
    slot.count = count;
    slot.sequence.store(sequence + 2, std::memory_order_release);
    current_.store(next, std::memory_order_release);
    writing_.store(false, std::memory_order_release);
  }

  // Copies the first `count` values (count capped at kCapacity) of the
  // current version into `out`; values never published read as 0.
  void Read(float* out, uint32_t count) const noexcept {
    if (count > kCapacity) count = kCapacity;
    for (;;) {
      const Slot& slot = slots_[current_.load(std::memory_order_acquire)];
      const uint32_t before = slot.sequence.load(std::memory_order_acquire);
      if ((before & 1u) != 0) continue;  // reused by a second publication: the index has moved on
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t bits = slot.words[i].load(std::memory_order_relaxed);
        std::memcpy(&out[i], &bits, sizeof(bits));
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.sequence.load(std::memory_order_relaxed) == before) return;
    }
  }

  // Number of publications so far (for tests and logs).
  uint32_t Publications() const noexcept {
    return (slots_[0].sequence.load(std::memory_order_acquire) + slots_[1].sequence.load(std::memory_order_acquire)) / 2;
  }

  // Back to no publication, all values 0. Only while no other thread uses the block.
  void Clear() noexcept {
    for (Slot& slot : slots_) {
      slot.sequence.store(0, std::memory_order_relaxed);
      for (auto& word : slot.words) word.store(0, std::memory_order_relaxed);
      slot.count = 0;
    }
    current_.store(0, std::memory_order_release);
  }

 private:
  struct Slot {
    std::atomic<uint32_t> sequence{0};
    uint32_t count = 0;  // values the last write put here; the writer's own, under `writing_`
    std::atomic<uint32_t> words[kCapacity] = {};
  };
  Slot slots_[2];
  std::atomic<uint32_t> current_{0};
  std::atomic<bool> writing_{false};
};

}  // namespace vantor::utils
