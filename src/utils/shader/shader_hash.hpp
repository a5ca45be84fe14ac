#pragma once
// The shader hash: CRC-32 as zlib and IEEE 802.3 define it (reflected
// polynomial 0xEDB88320, initial value 0xFFFFFFFF, result inverted) over a
// shader's code bytes exactly as the pipeline description presents them.
// Every module of the family and the replacement table key shaders by it.
#include <cstddef>
#include <cstdint>

namespace vantor::utils::shader {

// The hash of `size` bytes at `code` (0 for no bytes), with the fastest
// implementation the processor supports.
uint32_t ComputeHash(const void* code, size_t size);

// Continues a CRC-32: `crc` is the result over the bytes before these (0 to
// start), so ExtendHash(ComputeHash(a), b) is the hash of a followed by b.
uint32_t ExtendHash(uint32_t crc, const void* data, size_t size);

// The implementations, all giving the same values.
enum class HashImplementation {
  bytewise,    // one 256-entry table lookup per byte: the reference
  slice_by_8,  // eight tables, eight bytes per step: the portable fallback
  carryless,   // PCLMULQDQ folding of 64-byte blocks (x86-64 with carry-less multiply)
};
bool IsAvailable(HashImplementation implementation);
// The one ComputeHash uses, chosen once at run time.
HashImplementation ChosenImplementation();
uint32_t ExtendHashWith(HashImplementation implementation, uint32_t crc, const void* data, size_t size);

}  // namespace vantor::utils::shader
