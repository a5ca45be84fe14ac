#pragma once
// The shader hash: CRC-32 as zlib and IEEE 802.3 define it (reflected
// polynomial 0xEDB88320, initial value 0xFFFFFFFF, result inverted) over a
// shader's code bytes exactly as the pipeline description presents them.
// Every module of the family and the replacement table key shaders by it.
#include <cstddef>
#include <cstdint>

namespace vantor::utils::shader {

// The hash of `size` bytes at `code` (0 for no bytes). Picks the fastest
// implementation the processor supports, once.
uint32_t ComputeHash(const void* code, size_t size);

// Continues a CRC-32: `crc` is the result of an earlier call over the bytes
// before these (0 to start).
uint32_t ExtendHash(uint32_t crc, const void* data, size_t size);

// The byte-wise table implementation, always available; the reference the
// fast path is checked against.
uint32_t ExtendHashPortable(uint32_t crc, const void* data, size_t size);

// Whether the carry-less multiplication path is in use on this processor.
bool UsesCarrylessMultiply();

}  // namespace vantor::utils::shader
