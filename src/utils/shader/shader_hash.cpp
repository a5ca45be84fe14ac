/*
 * Computes the CRC-32 that identifies a shader, through one of three interchangeable routines: a
 * byte table, eight tables, or carry-less folding. The public functions take and return finished
 * CRC values, while the State routines work on the inverted value, so inversion happens only at
 * the public boundary. The routine for ordinary hashing is picked once from what the processor
 * reports and then reused. Each faster routine hands its leftover bytes to the next simpler one,
 * which is how inputs of odd length give the same value in all three.
 */
#include "utils/shader/shader_hash.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VANTOR_HAS_CARRYLESS 1
#else
#define VANTOR_HAS_CARRYLESS 0
#endif

namespace vantor::utils::shader {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the byte-wise table; tables[k][b] is the CRC state after byte
// b followed by k zero bytes, which lets slice-by-8 consume eight bytes per step.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // One round per bit, lowest bit first, because the polynomial is reflected: a set low bit
    // shifts out and XORs the polynomial in.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Appending one zero byte to the state in table k-1 gives table k, so each row needs the row
    // before it to be filled for this byte.
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}
constexpr Tables kTables = MakeTables();

// These work on the CRC state (the inverted CRC).
uint32_t StateBytewise(uint32_t c, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) c = kTables[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t StateSliceBy8(uint32_t c, const uint8_t* p, size_t n) {
  while (n >= 8) {
    uint32_t lo, hi;
    // memcpy allows code at any alignment, where a cast to uint32_t would not.
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;  // little-endian: byte 0 is the low byte
    // The first of the eight bytes still has seven behind it and so takes table 7; the last has
    // none and takes table 0.
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  return StateBytewise(c, p, n);
}

#if VANTOR_HAS_CARRYLESS
// Folding with carry-less multiplication: four 128-bit lanes absorb 64 bytes
// per step, x^(512±64) mod P being the fold constants; then the lanes fold into
// one, 16-byte blocks fold in, and a Barrett reduction brings 64 bits down to
// the 32-bit state. All constants are for the bit-reflected polynomial.
alignas(16) constexpr uint64_t kFold4[2] = {0x154442bd4, 0x1c6e41596};  // x^(4*128+32), x^(4*128-32)
alignas(16) constexpr uint64_t kFold1[2] = {0x1751997d0, 0x0ccaa009e};  // x^(128+32), x^(128-32)
alignas(16) constexpr uint64_t kFold64[2] = {0x163cd6124, 0};           // x^64
alignas(16) constexpr uint64_t kBarrett[2] = {0x1db710641, 0x1f7011641};  // P', mu'

// Moves a lane forward by the distance built into `k`: each 64-bit half is multiplied by its own
// constant, and the products are XORed into the data found there.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// `n` is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t StateCarrylessBlocks(uint32_t c, const uint8_t* p, size_t n) {
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30));
  // The incoming state belongs to the first four bytes only, just as the byte-wise loop XORs it
  // into the bytes it meets first.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
  p += 64;
  n -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  while (n >= 64) {
    x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00)));
    x2 = Fold(x2, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10)));
    x3 = Fold(x3, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20)));
    x4 = Fold(x4, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30)));
    p += 64;
    n -= 64;
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  // x1 holds the earliest bytes, so it must be carried over x2, x3 and x4 in that order.
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  while (n >= 16) {
    x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }

  // 128 -> 64 bits.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  const __m128i k64 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00), _mm_srli_si128(x, 4));

  // Barrett reduction 64 -> 32 bits.
  const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  // The reduced state ends up in the second 32-bit word, hence the shift by four bytes.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

uint32_t StateCarryless(uint32_t c, const uint8_t* p, size_t n) {
  if (n >= 64) {
    // With n = 100, the folding takes 96 bytes and the table routine the last 4.
    const size_t blocks = n & ~size_t{15};
    c = StateCarrylessBlocks(c, p, blocks);
    p += blocks;
    n -= blocks;
  }
  return StateSliceBy8(c, p, n);
}

// The folding functions are compiled for instructions that the rest of the build does not assume,
// so they may be called only after this test.
bool CpuHasCarryless() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}
#endif

using StateFunction = uint32_t (*)(uint32_t, const uint8_t*, size_t);

// Null means that this processor or build cannot run the implementation; IsAvailable rests on
// that.
StateFunction FunctionOf(HashImplementation implementation) {
  switch (implementation) {
    case HashImplementation::bytewise:
      return &StateBytewise;
    case HashImplementation::slice_by_8:
      return &StateSliceBy8;
    case HashImplementation::carryless:
#if VANTOR_HAS_CARRYLESS
      return CpuHasCarryless() ? &StateCarryless : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

HashImplementation Choose() {
  return IsAvailable(HashImplementation::carryless) ? HashImplementation::carryless : HashImplementation::slice_by_8;
}

struct Chosen {
  HashImplementation implementation;
  StateFunction function;
};
const Chosen& ChosenOnce() {
  // A function-local static is initialised once even when several threads hash first at the same
  // time.
  static const Chosen chosen{Choose(), FunctionOf(Choose())};
  return chosen;
}

}  // namespace

bool IsAvailable(HashImplementation implementation) { return FunctionOf(implementation) != nullptr; }

HashImplementation ChosenImplementation() { return ChosenOnce().implementation; }

uint32_t ExtendHashWith(HashImplementation implementation, uint32_t crc, const void* data, size_t size) {
  const StateFunction function = FunctionOf(implementation);
  // An unavailable implementation returns `crc` unchanged, which looks the same as hashing no
  // bytes; ask IsAvailable first.
  if (function == nullptr || data == nullptr || size == 0) return crc;
  // Inverting `crc` restores the running state: a start value of 0 becomes 0xFFFFFFFF, and an
  // earlier result continues where it stopped.
  return ~function(~crc, static_cast<const uint8_t*>(data), size);
}

uint32_t ExtendHash(uint32_t crc, const void* data, size_t size) {
  if (data == nullptr || size == 0) return crc;
  return ~ChosenOnce().function(~crc, static_cast<const uint8_t*>(data), size);
}

uint32_t ComputeHash(const void* code, size_t size) { return ExtendHash(0, code, size); }

}  // namespace vantor::utils::shader
