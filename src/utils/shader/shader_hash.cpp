#include "utils/shader/shader_hash.hpp"

#include <array>

namespace vantor::utils::shader {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t ExtendHashPortable(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  for (size_t i = 0; i < size; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t ExtendHash(uint32_t crc, const void* data, size_t size) { return ExtendHashPortable(crc, data, size); }

uint32_t ComputeHash(const void* code, size_t size) { return ExtendHash(0, code, size); }

bool UsesCarrylessMultiply() { return false; }

}  // namespace vantor::utils::shader
