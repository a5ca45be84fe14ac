#pragma once
// ParallelMap: a hash map split into 16 sub-maps, each behind its own
// reader-writer lock, with every byte of storage taken from the process heap so
// that any module of the add-on family may free what another allocated. The
// key's hash is mixed (high plus low half of the 128-bit product with
// 0xde5fb9d2630458e9) and the sub-map is ((h >> 8) ^ (h >> 16) ^ (h >> 24)) & 15;
// every module of the family must agree on both, since they share the maps.
//
// Flat maps (open addressing, values move on rehash) sit on tsl::robin_map;
// node maps (a value keeps its address until it is erased) on
// std::unordered_map. Lookups take the sub-map's lock shared, changes take it
// exclusive, and no operation holds two sub-map locks at once.
#include <tsl/robin_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace vantor::utils {

inline constexpr size_t kSubmapCount = 16;

// The mix applied to a key's size_t hash before it picks a sub-map and a slot.
constexpr uint64_t MixHash(uint64_t hash) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(hash) * 0xde5fb9d2630458e9ull;
  return static_cast<uint64_t>(product) + static_cast<uint64_t>(product >> 64);
}

// The sub-map of a mixed hash.
constexpr size_t SubmapIndex(uint64_t mixed) noexcept {
  return static_cast<size_t>(((mixed >> 8) ^ (mixed >> 16) ^ (mixed >> 24)) & (kSubmapCount - 1));
}

// The unmixed hash of a key: integers (and enums) hash to their value
// zero-extended, handles to their 64-bit value; other keys bring their own
// std::hash or a hasher given to the map.
template <class K>
struct KeyHash {
  size_t operator()(const K& key) const noexcept {
    if constexpr (std::is_integral_v<K>) {
      return static_cast<size_t>(static_cast<std::make_unsigned_t<K>>(key));
    } else if constexpr (std::is_enum_v<K>) {
      return static_cast<size_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<K>>>(key));
    } else {
      return std::hash<K>{}(key);
    }
  }
};

namespace parallel_map_detail {

template <class Hash>
struct Mixed {
  size_t operator()(const auto& key) const noexcept { return static_cast<size_t>(MixHash(Hash{}(key))); }
};

struct Flat {
  template <class K, class V, class H, class E>
  using Table = tsl::robin_map<K, V, H, E, platform::ProcessHeapAllocator<std::pair<K, V>>>;
  static constexpr bool kStable = false;
  // An empty robin_map points at a static sentinel inside the module that
  // built it; a map shared by the family must not, since that module may be
  // unloaded while others still use the map. Buckets from the start keep every
  // pointer on the process heap (robin_map keeps them through erase and clear).
  static constexpr size_t kInitialBuckets = 8;
};

struct Node {
  template <class K, class V, class H, class E>
  using Table = std::unordered_map<K, V, H, E, platform::ProcessHeapAllocator<std::pair<const K, V>>>;
  static constexpr bool kStable = true;
  static constexpr size_t kInitialBuckets = 0;  // an empty unordered_map points only into itself
};

}  // namespace parallel_map_detail

template <class K, class V, class Storage, class Hash = KeyHash<K>, class Eq = std::equal_to<K>>
class ParallelMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using hasher = Hash;
  using Table = typename Storage::template Table<K, V, parallel_map_detail::Mixed<Hash>, Eq>;

  // Node maps hand out addresses that stay valid until the key is erased.
  static constexpr bool kStableValues = Storage::kStable;

  ParallelMap() = default;
  ParallelMap(const ParallelMap&) = delete;
  ParallelMap& operator=(const ParallelMap&) = delete;

  static uint64_t HashOf(const K& key) noexcept { return MixHash(Hash{}(key)); }
  static size_t SubmapOf(const K& key) noexcept { return SubmapIndex(HashOf(key)); }

  // Calls f(const V&) under the sub-map's shared lock; false when absent.
  template <class F>
  bool Visit(const K& key, F&& f) const {
    const uint64_t h = HashOf(key);
    const Submap& s = submaps_[SubmapIndex(h)];
    std::shared_lock lock(s.mutex);
    auto it = Find(s.table, key, h);
    if (it == s.table.end()) return false;
    std::forward<F>(f)(static_cast<const V&>(it->second));
    return true;
  }

  // Calls f(V&) under the sub-map's exclusive lock; false when absent.
  template <class F>
  bool Modify(const K& key, F&& f) {
    const uint64_t h = HashOf(key);
    Submap& s = submaps_[SubmapIndex(h)];
    std::unique_lock lock(s.mutex);
    auto it = Find(s.table, key, h);
    if (it == s.table.end()) return false;
    std::forward<F>(f)(ValueOf(it));
    return true;
  }

  bool Contains(const K& key) const {
    return Visit(key, [](const V&) {});
  }

  // A copy of the value, taken under the shared lock.
  std::optional<V> Get(const K& key) const {
    std::optional<V> result;
    Visit(key, [&](const V& v) { result.emplace(v); });
    return result;
  }

  // The address of a node map's value; it stays valid until the key is erased.
  V* FindStable(const K& key)
    requires(Storage::kStable)
  {
    V* result = nullptr;
    Modify(key, [&](V& v) { result = &v; });
    return result;
  }
  const V* FindStable(const K& key) const
    requires(Storage::kStable)
  {
    const V* result = nullptr;
    Visit(key, [&](const V& v) { result = &v; });
    return result;
  }

  // True when the key was new.
  template <class M>
  bool InsertOrAssign(const K& key, M&& value) {
    Submap& s = submaps_[SubmapOf(key)];
    std::unique_lock lock(s.mutex);
    return s.table.insert_or_assign(key, std::forward<M>(value)).second;
  }

  // Inserts V(args...) when the key is absent; true when it did.
  template <class... A>
  bool TryEmplace(const K& key, A&&... args) {
    Submap& s = submaps_[SubmapOf(key)];
    std::unique_lock lock(s.mutex);
    return s.table.try_emplace(key, std::forward<A>(args)...).second;
  }

  // Under the exclusive lock: finds the key or inserts a default V, then calls
  // f(V&, bool inserted) and returns its result.
  template <class F>
  decltype(auto) Upsert(const K& key, F&& f) {
    Submap& s = submaps_[SubmapOf(key)];
    std::unique_lock lock(s.mutex);
    auto [it, inserted] = s.table.try_emplace(key);
    return std::forward<F>(f)(ValueOf(it), inserted);
  }

  bool Erase(const K& key) {
    const uint64_t h = HashOf(key);
    Submap& s = submaps_[SubmapIndex(h)];
    std::unique_lock lock(s.mutex);
    return EraseKey(s.table, key, h) != 0;
  }

  // Erases the key when pred(V&) answers true, under one exclusive lock.
  template <class P>
  bool EraseIfValue(const K& key, P&& pred) {
    const uint64_t h = HashOf(key);
    Submap& s = submaps_[SubmapIndex(h)];
    std::unique_lock lock(s.mutex);
    auto it = Find(s.table, key, h);
    if (it == s.table.end() || !std::forward<P>(pred)(ValueOf(it))) return false;
    s.table.erase(it);
    return true;
  }

  // Erases every entry for which pred(const K&, V&) answers true, one sub-map
  // at a time under its exclusive lock. Returns the number erased.
  template <class P>
  size_t EraseIf(P&& pred) {
    size_t erased = 0;
    for (Submap& s : submaps_) {
      std::unique_lock lock(s.mutex);
      for (auto it = s.table.begin(); it != s.table.end();) {
        if (pred(static_cast<const K&>(it->first), ValueOf(it))) {
          it = s.table.erase(it);
          ++erased;
        } else {
          ++it;
        }
      }
    }
    return erased;
  }

  // Calls f(const K&, const V&) for every entry, one sub-map at a time under
  // its shared lock.
  template <class F>
  void ForEach(F&& f) const {
    for (const Submap& s : submaps_) {
      std::shared_lock lock(s.mutex);
      for (auto it = s.table.begin(); it != s.table.end(); ++it) f(it->first, static_cast<const V&>(it->second));
    }
  }

  // Calls f(const K&, V&) for every entry, one sub-map at a time under its
  // exclusive lock.
  template <class F>
  void ForEachMut(F&& f) {
    for (Submap& s : submaps_) {
      std::unique_lock lock(s.mutex);
      for (auto it = s.table.begin(); it != s.table.end(); ++it) f(static_cast<const K&>(it->first), ValueOf(it));
    }
  }

  // Runs f(Table&) with the key's sub-map locked exclusively, for changes that
  // need more than one step under one lock.
  template <class F>
  decltype(auto) WithSubmap(const K& key, F&& f) {
    Submap& s = submaps_[SubmapOf(key)];
    std::unique_lock lock(s.mutex);
    return std::forward<F>(f)(s.table);
  }
  template <class F>
  decltype(auto) WithSubmapShared(const K& key, F&& f) const {
    const Submap& s = submaps_[SubmapOf(key)];
    std::shared_lock lock(s.mutex);
    return std::forward<F>(f)(static_cast<const Table&>(s.table));
  }

  size_t size() const {
    size_t total = 0;
    for (const Submap& s : submaps_) {
      std::shared_lock lock(s.mutex);
      total += s.table.size();
    }
    return total;
  }
  bool empty() const { return size() == 0; }

  void clear() {
    for (Submap& s : submaps_) {
      std::unique_lock lock(s.mutex);
      s.table.clear();
    }
  }

  // Mutable access to the value behind an iterator of Table (robin_map hands
  // out const pairs and a value() accessor).
  template <class It>
  static V& ValueOf(const It& it) {
    if constexpr (Storage::kStable) {
      return it->second;
    } else {
      return it.value();
    }
  }

 private:
  struct Submap {
    Submap() : table(Storage::kInitialBuckets) {}
    mutable platform::SharedMutex mutex;
    Table table;
  };

  template <class T>
  static auto Find(T& table, const K& key, uint64_t h) {
    if constexpr (Storage::kStable) {
      (void)h;
      return table.find(key);
    } else {
      return table.find(key, static_cast<size_t>(h));
    }
  }
  static size_t EraseKey(Table& table, const K& key, uint64_t h) {
    if constexpr (Storage::kStable) {
      (void)h;
      return table.erase(key);
    } else {
      return table.erase(key, static_cast<size_t>(h));
    }
  }

  std::array<Submap, kSubmapCount> submaps_{};
};

template <class K, class V, class Hash = KeyHash<K>, class Eq = std::equal_to<K>>
using ParallelFlatMap = ParallelMap<K, V, parallel_map_detail::Flat, Hash, Eq>;

template <class K, class V, class Hash = KeyHash<K>, class Eq = std::equal_to<K>>
using ParallelNodeMap = ParallelMap<K, V, parallel_map_detail::Node, Hash, Eq>;

// Containers for shared blocks outside the parallel maps: all storage from the
// process heap.
template <class T>
using HeapVector = std::vector<T, platform::ProcessHeapAllocator<T>>;

}  // namespace vantor::utils
