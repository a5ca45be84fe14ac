/*
 * Compares the shader hash with zlib's CRC-32, both through the general entry points and through
 * each implementation named directly. Implementations the processor lacks are skipped, so a run
 * covers only what its machine offers. Random input comes from fixed seeds, which makes a failure
 * repeatable.
 */
#include "utils/shader/shader_hash.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

namespace shader = vantor::utils::shader;
using shader::HashImplementation;

// The loops below take their implementations from this list, so one missing here goes untested by
// name.
constexpr HashImplementation kAll[] = {HashImplementation::bytewise, HashImplementation::slice_by_8,
                                       HashImplementation::carryless};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

uint32_t Zlib(const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); }

TEST(ShaderHash, CheckValueAndEmptyCode) {
  constexpr std::string_view kCheck = "123456789";
  EXPECT_EQ(shader::ComputeHash(kCheck.data(), kCheck.size()), 0xCBF43926u);
  for (auto impl : kAll) {
    if (!shader::IsAvailable(impl)) continue;
    EXPECT_EQ(shader::ExtendHashWith(impl, 0, kCheck.data(), kCheck.size()), 0xCBF43926u) << static_cast<int>(impl);
  }
  EXPECT_EQ(shader::ComputeHash(nullptr, 0), 0u);
  EXPECT_EQ(shader::ComputeHash(kCheck.data(), 0), 0u);
}

// Every length from 0 to 4096, at every alignment of the start modulo 16, for
// every implementation this processor offers.
TEST(ShaderHash, EqualsZlibOnEveryLengthAndAlignment) {
  // The 16 spare bytes keep the longest read inside the buffer: offset 15 plus 4096 bytes at most.
  const auto bytes = RandomBytes(4096 + 16, 1234);
  for (auto impl : kAll) {
    if (!shader::IsAvailable(impl)) continue;
    for (size_t n = 0; n <= 4096; ++n) {
      // The offset follows the length, so length 35 starts at offset 3 and the lengths cycle
      // through all 16 offsets.
      const size_t offset = n % 16;
      const uint8_t* p = bytes.data() + offset;
      ASSERT_EQ(shader::ExtendHashWith(impl, 0, p, n), Zlib(p, n)) << "implementation " << static_cast<int>(impl)
                                                                   << ", length " << n;
    }
  }
  for (size_t n = 0; n <= 4096; ++n) ASSERT_EQ(shader::ComputeHash(bytes.data(), n), Zlib(bytes.data(), n)) << n;
}

TEST(ShaderHash, ExtendingContinuesTheHashAcrossSplits) {
  const auto bytes = RandomBytes(1 << 20, 99);
  const uint32_t whole = Zlib(bytes.data(), bytes.size());
  EXPECT_EQ(shader::ComputeHash(bytes.data(), bytes.size()), whole);
  // The hash of the head is the starting value for the tail, and the result must not depend on the
  // cut. Splits 63, 64 and 65 lie around a 64-byte boundary.
  for (size_t split : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4097}, size_t{700001}}) {
    const uint32_t head = shader::ComputeHash(bytes.data(), split);
    EXPECT_EQ(shader::ExtendHash(head, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}

TEST(ShaderHash, RunTimeChoiceIsTheFastestAvailable) {
  EXPECT_TRUE(shader::IsAvailable(HashImplementation::bytewise));
  EXPECT_TRUE(shader::IsAvailable(HashImplementation::slice_by_8));
  // The expected value is worked out at run time because carryless depends on the processor, while
  // the other two must be available everywhere.
  EXPECT_EQ(shader::ChosenImplementation(), shader::IsAvailable(HashImplementation::carryless)
                                                ? HashImplementation::carryless
                                                : HashImplementation::slice_by_8);
}

}  // namespace
