/*
 * Pins down the parallel maps from the inside out: first the exact hash and sub-map numbers, then
 * the contract that the flat and node kinds share, then what differs between them or depends on
 * the key type. The typed tests run one body against both kinds, so a change to either must keep
 * the same return values and callback rules. The last test runs several threads over one map of
 * each kind and inspects the flat one after they have joined.
 */
#include "utils/parallel_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantor::utils::HeapVector;
using vantor::utils::MixHash;
using vantor::utils::ParallelFlatMap;
using vantor::utils::ParallelNodeMap;
using vantor::utils::SubmapIndex;

TEST(ParallelMap, MixesKeysAndPicksSubmapsLikeTheFamily) {
  // The product of 1 has no high half; the product of 2 carries one into it,
  // which the mix adds to the low half.
  EXPECT_EQ(MixHash(0), 0u);
  // The expected numbers are literal, so a change to the mixing constant or to the folding of the
  // halves fails here. For 2 the doubled product ends in d2 and the carried 1 makes it d3.
  EXPECT_EQ(MixHash(1), 0xde5fb9d2630458e9ull);
  EXPECT_EQ(MixHash(2), 0xbcbf73a4c608b1d3ull);
  // (2^64 - 1) * k: high half k - 1, low half 2^64 - k; their sum wraps to 2^64 - 1.
  EXPECT_EQ(MixHash(~0ull), ~0ull);
  // Bytes 1..3 of the mixed hash pick the sub-map: 0x58 ^ 0x04 ^ 0x63 -> 8 ^ 4 ^ 3.
  EXPECT_EQ(SubmapIndex(0xde5fb9d2630458e9ull), 15u);
  // Isolates the bytes that count. Here byte 1 alone is set, and its low four bits give 15.
  EXPECT_EQ(SubmapIndex(0x0000000000000f00ull), 15u);
  // Three equal bytes give 1 ^ 1 ^ 1 = 1, and the ff in byte 0 has no effect.
  EXPECT_EQ(SubmapIndex(0x00000000010101ffull), 1u);
  // Bytes 1 to 3 are zero, so neither the upper half nor the lowest byte can move the result from
  // 0.
  EXPECT_EQ(SubmapIndex(0xffffffff000000ffull), 0u);
  EXPECT_EQ((ParallelFlatMap<uint64_t, int>::SubmapOf(1)), 15u);
  // A 32-bit key goes through the same 64-bit mix, so key 2 hashes as MixHash(2) does above.
  EXPECT_EQ((ParallelFlatMap<uint32_t, int>::HashOf(2u)), 0xbcbf73a4c608b1d3ull);
}

// The fixture is empty; it exists so that TypeParam names the map, and each typed test runs once
// per kind.
template <class Map>
class ParallelMapKinds : public ::testing::Test {};
using Kinds = ::testing::Types<ParallelFlatMap<uint64_t, std::string>, ParallelNodeMap<uint64_t, std::string>>;
TYPED_TEST_SUITE(ParallelMapKinds, Kinds);

TYPED_TEST(ParallelMapKinds, InsertLookupChangeAndErase) {
  TypeParam map;
  EXPECT_TRUE(map.InsertOrAssign(7, std::string("seven")));
  // The result tells insertion from assignment, not success from failure: false here still
  // replaces the value, while the false from TryEmplace below leaves "SEVEN" in place.
  EXPECT_FALSE(map.InsertOrAssign(7, std::string("SEVEN")));  // assigns
  EXPECT_FALSE(map.TryEmplace(7, "ignored"));
  EXPECT_TRUE(map.TryEmplace(8, "eight"));
  EXPECT_EQ(map.Get(7), std::optional<std::string>("SEVEN"));
  EXPECT_EQ(map.Get(9), std::nullopt);

  std::string seen;
  EXPECT_TRUE(map.Visit(8, [&](const std::string& v) { seen = v; }));
  EXPECT_EQ(seen, "eight");
  // A missing key must not reach the callback at all, so the callback itself fails the test.
  // Modify is held to the same rule below.
  EXPECT_FALSE(map.Visit(9, [&](const std::string&) { ADD_FAILURE(); }));

  EXPECT_TRUE(map.Modify(8, [](std::string& v) { v += "!"; }));
  EXPECT_FALSE(map.Modify(9, [](std::string&) { ADD_FAILURE(); }));
  EXPECT_EQ(*map.Get(8), "eight!");

  // Upsert returns what the callback returns. The first call creates the value and passes true;
  // the second gets the stored "nine" with false and appends to it.
  EXPECT_EQ(map.Upsert(9, [](std::string& v, bool inserted) {
    v = "nine";
    return inserted;
  }), true);
  EXPECT_EQ(map.Upsert(9, [](std::string& v, bool inserted) {
    v += "?";
    return inserted;
  }), false);
  EXPECT_EQ(*map.Get(9), "nine?");

  // The predicate sees "nine?" and declines, so the entry has to survive for the next call to
  // erase it.
  EXPECT_FALSE(map.EraseIfValue(9, [](std::string& v) { return v == "nine"; }));
  EXPECT_TRUE(map.EraseIfValue(9, [](std::string& v) { return v == "nine?"; }));
  EXPECT_TRUE(map.Erase(7));
  EXPECT_FALSE(map.Erase(7));
  // Keys 7 and 9 are gone, which leaves 8.
  EXPECT_EQ(map.size(), 1u);
  map.clear();
  EXPECT_TRUE(map.empty());
}

TYPED_TEST(ParallelMapKinds, ManyKeysSpreadOverAllSubmapsAndSurviveEraseIf) {
  TypeParam map;
  std::set<size_t> submaps;
  constexpr uint64_t kCount = 5000;
  for (uint64_t k = 0; k < kCount; ++k) {
    // The low 16 bits are 3 in every key and k sits above them, so key >> 16 gives k back: k = 2
    // makes 0x20003.
    ASSERT_TRUE(map.InsertOrAssign(k * 0x10000 + 3, std::to_string(k)));
    submaps.insert(TypeParam::SubmapOf(k * 0x10000 + 3));
  }
  EXPECT_EQ(submaps.size(), 16u);
  EXPECT_EQ(map.size(), kCount);

  // Erase while iterating: every odd key goes, every even key stays intact.
  const size_t erased = map.EraseIf([](uint64_t key, std::string&) { return ((key >> 16) & 1) != 0; });
  // k runs from 0 to 4999, so 2500 of the keys carry an odd k.
  EXPECT_EQ(erased, kCount / 2);
  size_t visited = 0;
  map.ForEach([&](uint64_t key, const std::string& value) {
    ++visited;
    EXPECT_EQ((key >> 16) & 1, 0u);
    EXPECT_EQ(value, std::to_string(key >> 16));
  });
  // Without this count, a ForEach that visited nothing would pass the checks inside its callback.
  EXPECT_EQ(visited, kCount / 2);
  for (uint64_t k = 0; k < kCount; ++k) EXPECT_EQ(map.Contains(k * 0x10000 + 3), k % 2 == 0) << k;

  map.ForEachMut([](uint64_t, std::string& value) { value = "x"; });
  map.ForEach([](uint64_t, const std::string& value) { EXPECT_EQ(value, "x"); });
}

TEST(ParallelMap, NodeValuesKeepTheirAddressWhileTheMapGrows) {
  ParallelNodeMap<uint64_t, HeapVector<int>> map;
  map.InsertOrAssign(1, HeapVector<int>{1, 2, 3});
  const HeapVector<int>* first = map.FindStable(1);
  ASSERT_NE(first, nullptr);
  // Adds 19998 keys with default values, enough to make the map grow while first still points at
  // the value of key 1.
  for (uint64_t k = 2; k < 20000; ++k) map.TryEmplace(k);
  EXPECT_EQ(map.FindStable(1), first);
  EXPECT_EQ(*first, (HeapVector<int>{1, 2, 3}));
  EXPECT_EQ(map.FindStable(0), nullptr);
}

// A key with a hasher of its own, as the shared replacement maps use.
struct PairKey {
  uint64_t a;
  uint32_t b;
  friend bool operator==(const PairKey&, const PairKey&) = default;
};
// Hashes {1, 2} to 33 and {2, 1} to 63. Different keys can still collide, as {1, 33} and {2, 2}
// both give 64, so equality has to settle a match.
struct PairHash {
  size_t operator()(const PairKey& k) const noexcept { return k.a * 31 + k.b; }
};

TEST(ParallelMap, CustomKeyHasherDecidesTheSubmap) {
  using Map = ParallelFlatMap<PairKey, int, PairHash>;
  // The custom hash is not used raw: the map mixes it first, so 1 * 31 + 2 = 33 goes through
  // MixHash.
  EXPECT_EQ(Map::HashOf({1, 2}), MixHash(33));
  Map map;
  map.InsertOrAssign({1, 2}, 5);
  map.InsertOrAssign({2, 1}, 6);
  EXPECT_EQ(map.Get({1, 2}), 5);
  EXPECT_EQ(map.Get({2, 1}), 6);
  EXPECT_EQ(map.Get({1, 3}), std::nullopt);
}

// Readers, writers and erasers on overlapping keys at once (run under
// ThreadSanitizer as well): every value seen is one some writer stored.
TEST(ParallelMap, ConcurrentReadersAndWritersSeeWholeValues) {
  ParallelFlatMap<uint64_t, HeapVector<uint64_t>> flat;
  ParallelNodeMap<uint64_t, HeapVector<uint64_t>> node;
  constexpr int kThreads = 4;
  constexpr uint64_t kKeys = 256;
  std::atomic<bool> bad{false};
  auto worker = [&](auto& map, int id) {
    for (uint64_t round = 0; round < 3000; ++round) {
      const uint64_t key = (round * 7 + static_cast<uint64_t>(id)) % kKeys;
      switch ((round + static_cast<uint64_t>(id)) % 4) {
        case 0:
          // A stored vector holds nothing but copies of its own key, and Modify appends the key
          // again, so the check at the end holds for a vector of whatever length.
          map.InsertOrAssign(key, HeapVector<uint64_t>(4, key));
          break;
        case 1:
          map.Visit(key, [&](const HeapVector<uint64_t>& v) {
            for (uint64_t x : v) bad = bad || x != key;
          });
          break;
        case 2:
          map.Modify(key, [&](HeapVector<uint64_t>& v) { v.push_back(key); });
          break;
        default:
          if (round % 8 == 3) map.Erase(key);
          break;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The id is captured by value because i changes as the loop goes on; the maps and the worker
    // are captured by reference and must outlive the threads.
    threads.emplace_back([&, i] { worker(flat, i); });
    threads.emplace_back([&, i] { worker(node, i); });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad);
  // Keys are taken modulo 256, so more entries than that would mean a duplicated key.
  EXPECT_LE(flat.size(), kKeys);
  flat.ForEach([&](uint64_t key, const HeapVector<uint64_t>& v) {
    for (uint64_t x : v) EXPECT_EQ(x, key);
  });
}

}  // namespace
