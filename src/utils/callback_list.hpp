#pragma once
// A list of plain function addresses inside a block shared by the family,
// changed while an add-on attaches or detaches and read by the host's handlers
// on any thread at the same time. Copy on write: a change builds a new array
// on the process heap and swaps it in with one atomic store; a reader loads the
// array once and walks it, so it sees the list before or after a change, never
// one being rebuilt. The replaced arrays are kept on a chain and freed with the
// list (when the family's last add-on leaves and the block goes), because a
// reader may still be walking one: a few dozen bytes per attach or detach.
// Changes take turns on a word of the list itself (any module of the family may
// make them); readers take no lock and allocate nothing.
//
// 24 bytes, like the vector it replaces in the block's layout.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace vantor::utils {

template <class F>
class CallbackList {
 public:
  CallbackList() = default;
  ~CallbackList() {
    Release(current_.load(std::memory_order_relaxed));
    for (Array* array = retired_; array != nullptr;) {
      Array* next = array->retired_next;
      Release(array);
      array = next;
    }
  }
  CallbackList(const CallbackList&) = delete;
  CallbackList& operator=(const CallbackList&) = delete;

  // The list as it is now: valid for as long as the list lives.
  std::span<const F> Snapshot() const noexcept {
    const Array* array = current_.load(std::memory_order_acquire);
    if (array == nullptr) return {};
    return {array->items, array->count};
  }
  bool empty() const noexcept { return Snapshot().empty(); }
  size_t size() const noexcept { return Snapshot().size(); }

  // Appends `function` unless it is null or already listed. False when it was
  // not added (present, null, or out of memory).
  bool Add(F function) noexcept {
    if (function == nullptr) return false;
    Turn turn(writing_);
    const std::span<const F> now = Snapshot();
    for (F listed : now)
      if (listed == function) return false;
    Array* next = Make(now.size() + 1);
    if (next == nullptr) return false;
    size_t n = 0;
    for (F listed : now) next->items[n++] = listed;
    next->items[n++] = function;
    next->count = n;
    Swap(next);
    return true;
  }

  // Removes every occurrence of `function`; false when there was none.
  bool Remove(F function) noexcept {
    Turn turn(writing_);
    const std::span<const F> now = Snapshot();
    size_t kept = 0;
    for (F listed : now) kept += listed != function ? 1 : 0;
    if (kept == now.size()) return false;
    Array* next = nullptr;
    if (kept != 0) {
      next = Make(kept);
      if (next == nullptr) return false;
      size_t n = 0;
      for (F listed : now)
        if (listed != function) next->items[n++] = listed;
      next->count = n;
    }
    Swap(next);
    return true;
  }

  // Empties the list; the array it held is kept like any replaced one.
  void Clear() noexcept {
    Turn turn(writing_);
    Swap(nullptr);
  }

  // Arrays replaced so far and not yet freed (for tests).
  size_t RetiredCount() const noexcept {
    Turn turn(writing_);
    size_t count = 0;
    for (const Array* array = retired_; array != nullptr; array = array->retired_next) ++count;
    return count;
  }

 private:
  struct Array {
    Array* retired_next;
    size_t count;
    F items[1];  // `count` of them, allocated with the array
  };

  class Turn {
   public:
    explicit Turn(std::atomic<uint32_t>& word) noexcept : word_(word) {
      while (word_.exchange(1, std::memory_order_acquire) != 0) {
      }
    }
    ~Turn() { word_.store(0, std::memory_order_release); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    std::atomic<uint32_t>& word_;
  };

  static Array* Make(size_t count) noexcept {
    const size_t bytes = offsetof(Array, items) + sizeof(F) * (count != 0 ? count : 1);
    void* memory = platform::HeapAllocate(bytes);
    if (memory == nullptr) return nullptr;
    Array* array = static_cast<Array*>(memory);
    array->retired_next = nullptr;
    array->count = 0;
    return array;
  }
  static void Release(Array* array) noexcept {
    if (array != nullptr) platform::HeapRelease(array);
  }
  // Under the turn: publishes `next` and keeps the array it replaces.
  void Swap(Array* next) noexcept {
    Array* old = current_.exchange(next, std::memory_order_acq_rel);
    if (old == nullptr) return;
    old->retired_next = retired_;
    retired_ = old;
  }

  std::atomic<Array*> current_{nullptr};
  mutable std::atomic<uint32_t> writing_{0};
  uint32_t reserved_ = 0;
  Array* retired_ = nullptr;  // under the turn
};

static_assert(sizeof(CallbackList<void (*)()>) == 24);

}  // namespace vantor::utils
