#include "testhost/shader_code.hpp"

#include <array>

namespace vantor::testhost {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

// The top byte of the 256 table entries is unique, which lets a CRC step be
// run backwards: this maps a top byte to the entry's index.
constexpr std::array<uint8_t, 256> MakeTopByteIndex() {
  std::array<uint8_t, 256> index{};
  for (uint32_t i = 0; i < 256; ++i) index[kTable[i] >> 24] = static_cast<uint8_t>(i);
  return index;
}

constexpr std::array<uint8_t, 256> kTopByteIndex = MakeTopByteIndex();

// The CRC register (before the final inversion) after `bytes`.
uint32_t Register(uint32_t reg, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) reg = (reg >> 8) ^ kTable[(reg ^ b) & 0xFF];
  return reg;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) { return ~Register(0xFFFFFFFFu, bytes); }

std::vector<uint8_t> ShaderCodeWithCrc(uint32_t target, std::span<const uint8_t> prefix) {
  // Each step is reg' = (reg >> 8) ^ T[i], so the top byte of reg' is the top
  // byte of T[i]: walking back from the wanted final register gives the four
  // table indices, and walking forward from the prefix's register gives the
  // bytes that select them.
  uint32_t want = ~target;
  std::array<uint8_t, 4> index{};
  for (int k = 3; k >= 0; --k) {
    index[k] = kTopByteIndex[want >> 24];
    want = (want ^ kTable[index[k]]) << 8;
  }
  std::vector<uint8_t> code(prefix.begin(), prefix.end());
  uint32_t reg = Register(0xFFFFFFFFu, prefix);
  for (int k = 0; k < 4; ++k) {
    const uint8_t byte = static_cast<uint8_t>((reg ^ index[k]) & 0xFF);
    code.push_back(byte);
    reg = (reg >> 8) ^ kTable[index[k]];
  }
  return code;
}

std::vector<uint8_t> ShaderCodeWithCrc(uint32_t target, std::string_view prefix) {
  return ShaderCodeWithCrc(target, std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()));
}

}  // namespace vantor::testhost
